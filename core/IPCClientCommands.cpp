// The text API's commands about the client itself: its log, its window,
// its exit, its version, its settings and raw application events.
#include "core/IPCServer.h"

#include "core/IPCText.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/AppEventId.h"
#include "foundation/AppExitRequestPayload.h"
#include "foundation/Application.h"
#include "foundation/HostPortPayload.h"
#include "foundation/IgnoreDevicePayload.h"
#include "foundation/PayloadXmlReader.h"
#include "foundation/ProductInfo.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/RenameServerPayload.h"
#include "foundation/ReversePayload.h"
#include "foundation/SetDeviceNicknamePayload.h"
#include "foundation/StringPayload.h"
#include "foundation/ToggleAutoUsePayload.h"
#include "foundation/Utilities.h"

#include <cstring>

namespace {

// Posts the record that the XML describes; a missing or unreadable field
// keeps its default.
template <typename Payload>
bool postPayloadFromXml(int id, const wxString& xml) {
    Payload payload;
    payload.fromXml(xml);
    // Nothing here checks that the id goes with this Payload type. cmdEvt settles that before it
    // calls, and another caller would have to do the same.
    return AppEventBus::postUnchecked(id, payload);
}

// The refusal of a CONFIG_ request whose key has too many levels; empty
// when the key may be used.
wxString deepKeyRefusal(const wxString& key) {
    // A key of exactly MAX_CONFIG_KEY_DEPTH levels still passes; one level more is refused. The
    // six CONFIG_ handlers below call this before they touch the settings, and a new one needs the
    // same first step.
    if (IPCText::keyDepth(key) <= IPCServer::MAX_CONFIG_KEY_DEPTH)
        return wxString();
    return wxString::Format("ERROR: Configuration key nested too deeply (more than %d levels)",
                            IPCServer::MAX_CONFIG_KEY_DEPTH);
}

} // namespace

// The handlers share one signature because the command table points to them. In this file the
// ListenFor** stays unnamed: the whole answer is the returned text, in line with the false in the
// last column of their rows. "OK" here means that the event was posted; it carries no result from
// a handler of the event.
IPCReply IPCServer::cmdClearLog(const Request&, ListenFor**) {
    AppEventBus::post(APP_EVENT_CLEAR_LOG);
    return "OK";
}

IPCReply IPCServer::cmdExit(const Request&, ListenFor**) {
    AppEventBus::post(APP_EVENT_EXIT_REQUEST, AppExitRequestPayload(false));
    return "OK";
}

IPCReply IPCServer::cmdIsService(const Request&, ListenFor**) {
    return isService ? "TRUE" : "FALSE";
}

IPCReply IPCServer::cmdShow(const Request&, ListenFor**) {
    AppEventBus::post(APP_EVENT_SHOW_MAIN_WINDOW);
    return "OK";
}

IPCReply IPCServer::cmdVersion(const Request&, ListenFor**) {
    return PRODUCT_VERSION;
}

IPCReply IPCServer::cmdConfigWriteString(const Request& request, ListenFor**) {
    if (const wxString refused = deepKeyRefusal(request.arg(1)); !refused.empty())
        return refused;
    // The value is taken with after(2), not arg(2), as cmdEvt takes its XML: free text may itself
    // hold the comma that parts the fields.
    application->configWriteString(request.arg(1), request.after(2));
    return "OK";
}

IPCReply IPCServer::cmdConfigWriteBool(const Request& request, ListenFor**) {
    if (const wxString refused = deepKeyRefusal(request.arg(1)); !refused.empty())
        return refused;
    application->configWriteBool(request.arg(1), IPCText::isTrueText(request.arg(2)));
    return "OK";
}

IPCReply IPCServer::cmdConfigWriteInt(const Request& request, ListenFor**) {
    if (const wxString refused = deepKeyRefusal(request.arg(1)); !refused.empty())
        return refused;
    // This request has one field more than the other writes: key, number, then a true/false text
    // that is handed on as the last argument.
    application->configWriteInt(request.arg(1), leadingNumber(request.arg(2)),
                                IPCText::isTrueText(request.arg(3)));
    return "OK";
}

IPCReply IPCServer::cmdConfigReadString(const Request& request, ListenFor**) {
    if (const wxString refused = deepKeyRefusal(request.arg(1)); !refused.empty())
        return refused;
    // The lookup uses the key as sent, but the password test needs the normalised form, since one
    // setting can be spelt in several ways. The text it is compared with is therefore in lower
    // case and has no leading slash. A match returns the caller's own default, not an error.
    const wxString key = request.arg(1);
    // The default is optional: "CONFIG_READ_STRING,General/X" has no field 2, so its default is
    // the empty text.
    const wxString def = request.has(2) ? request.after(2) : wxString();
    // The saved device passwords never leave the client this way.
    if (IPCText::normalisedKey(key) == "general/presavedpasswords")
        return def;
    return application->configGetString(key, def);
}

IPCReply IPCServer::cmdConfigReadLong(const Request& request, ListenFor**) {
    if (const wxString refused = deepKeyRefusal(request.arg(1)); !refused.empty())
        return refused;
    // CONFIG_READ_INT has its row point here too, so a change to this reply changes both commands.
    return wxString::Format("%ld", application->configGetLong(request.arg(1), leadingNumber(request.arg(2))));
}

IPCReply IPCServer::cmdConfigReadBool(const Request& request, ListenFor**) {
    if (const wxString refused = deepKeyRefusal(request.arg(1)); !refused.empty())
        return refused;
    return application->configGetBool(request.arg(1), IPCText::isTrueText(request.arg(2))) ? "TRUE" : "FALSE";
}

IPCReply IPCServer::cmdEvt(const Request& request, ListenFor**) {
    const wxString xml = request.after(1);
    const PayloadXmlReader reader(xml);
    // Not XML, or XML without an element (only a declaration or comment).
    if (!reader.isValid())
        return "ERROR:XML load failed";
    const int id = reader.eventId();
    const wxString name = reader.elementName();
    // Each name here needs its branch in the chain at the end. A name added only to this list
    // would pass the check, match no branch and be answered "OK" with nothing posted.
    static const char* const accepted[] = {
        "QualifiedAddressPayload",    "StringPayload",        "IgnoreDevicePayload",
        "AddressConnIdStringPayload", "SetDeviceNicknamePayload", "ToggleAutoUsePayload",
        "RenameServerPayload",        "HostPortPayload",      "ReversePayload",
    };
    // Stays null when the element's name is not in the list; the name is then ignored and the
    // request counts as an event without a record.
    const char* payloadClass = nullptr;
    for (const char* candidate : accepted) {
        if (name == candidate) {
            payloadClass = candidate;
            break;
        }
    }
    // An event reaches its handlers only with the record that they read:
    // the id must be known and carry exactly this payload (or, without an
    // accepted payload, carry none).
    const char* expected = isKnownAppEventId(id) ? appEventPayloadClass(id) : nullptr;
    // The id is tested again because a null expected has two meanings: an unknown id, or a known
    // event that takes no record. Only the second may go on. For example, a StringPayload sent
    // with an id that takes a HostPortPayload fails the strcmp, and one sent with an id that takes
    // nothing fails both halves.
    const bool matches = isKnownAppEventId(id) &&
                         ((payloadClass && expected && std::strcmp(payloadClass, expected) == 0) ||
                          (!payloadClass && !expected));
    if (!matches)
        return wxString::Format("ERROR: Event %d does not take a %s", id, name);

    // The record's type must be fixed at compile time, so the chain turns the name into a template
    // argument, one branch for each accepted name.
    if (!payloadClass)
        AppEventBus::postUnchecked(id);
    else if (name == "QualifiedAddressPayload")
        postPayloadFromXml<QualifiedAddressPayload>(id, xml);
    else if (name == "StringPayload")
        postPayloadFromXml<StringPayload>(id, xml);
    else if (name == "IgnoreDevicePayload")
        postPayloadFromXml<IgnoreDevicePayload>(id, xml);
    else if (name == "AddressConnIdStringPayload")
        postPayloadFromXml<AddressConnIdStringPayload>(id, xml);
    else if (name == "SetDeviceNicknamePayload")
        postPayloadFromXml<SetDeviceNicknamePayload>(id, xml);
    else if (name == "ToggleAutoUsePayload")
        postPayloadFromXml<ToggleAutoUsePayload>(id, xml);
    else if (name == "RenameServerPayload")
        postPayloadFromXml<RenameServerPayload>(id, xml);
    else if (name == "HostPortPayload")
        postPayloadFromXml<HostPortPayload>(id, xml);
    else if (name == "ReversePayload")
        postPayloadFromXml<ReversePayload>(id, xml);
    return "OK";
}

IPCReply IPCServer::cmdGetConnectionIpAsString(const Request& request, ListenFor**) {
    // Connection ids have 16 bits, and the mask keeps the low ones: 65537 asks for connection 1.
    return application->getConnectionIpAsString(uint16_t(leadingNumber(request.arg(1)) & 0xFFFF));
}

IPCReply IPCServer::cmdGetSslPeerInfoString(const Request& request, ListenFor**) {
    return application->getSslPeerInfoString(uint16_t(leadingNumber(request.arg(1)) & 0xFFFF));
}

IPCReply IPCServer::cmdDeleteConfigOnExit(const Request&, ListenFor**) {
    // Only sets the flag; this call deletes nothing itself, and the handler has no way to clear
    // the flag again.
    application->deleteConfigOnExit = true;
    return "OK";
}
