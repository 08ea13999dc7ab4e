#include "gui/ServiceFrontEnd.h"

#include "core/IPCClient.h"
#include "core/IPCReplyBuffer.h"
#include "core/IPCText.h"
#include "core/ModalLoops.h"
#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventBus.h"
#include "foundation/HostPortPayload.h"
#include "foundation/IgnoreDevicePayload.h"
#include "foundation/ListReverseClientsAckPayload.h"
#include "foundation/QualifiedAddressPayload.h"
#include "foundation/RenameServerPayload.h"
#include "foundation/ReversePayload.h"
#include "foundation/SetDeviceNicknamePayload.h"
#include "foundation/StringPayload.h"
#include "foundation/ToggleAutoUsePayload.h"
#include "foundation/Translation.h"
#include "foundation/Utilities.h"
#include "gui/GUIController.h"
#include "gui/ScreenFit.h"

#include <wx/log.h>
#include <wx/msgdlg.h>

#include <climits>

namespace {

// Ends a request on the local socket.
const wxUniChar REQUEST_END = wxUniChar(0x04);

// The oldest service whose local API the front end speaks.
const int OLDEST_MAJOR = 3;
const int OLDEST_MINOR = 9;
const int OLDEST_REVISION = 7;

wxString boolText(bool value) {
    return value ? "1" : "0";
}

// The request's command, for a log line that must not repeat its values
// (a saved password travels in one).
wxString commandOf(const wxString& request) {
    return request.BeforeFirst(',');
}

} // namespace

ServiceFrontEnd::ServiceFrontEnd() {
    isServiceFrontEnd = true;
    IPCClient::setIpcUseSocket(true);
}

ServiceFrontEnd::~ServiceFrontEnd() {
    events.clear();
    stopPolling = true;
    {
        std::lock_guard<std::mutex> lock(pollMutex);
    }
    pollWake.notify_all();
    if (pollThread.joinable())
        pollThread.join();
    delete controller;
    controller = nullptr;
}

bool ServiceFrontEnd::exchange(const wxString& request, wxString& reply, wxString& error) {
    IPCReplyBuffer bytes;
    if (!exchangeBytes(request, bytes, error))
        return false;
    reply = IPCText::decode(bytes.str());
    return true;
}

bool ServiceFrontEnd::exchangeBytes(const wxString& request, IPCReplyBuffer& reply, wxString& error) {
    // The socket's end marker inside the text would cut the request there
    // and hand the rest to the instance as a request of its own.
    if (request.find(REQUEST_END) != wxString::npos) {
        error = wxString::Format("The request \"%s\" holds the byte 0x04 and was not sent", commandOf(request));
        wxLogWarning("%s", error);
        return false;
    }
    if (serviceLost) {
        std::lock_guard<std::mutex> lock(lostMutex);
        error = lostError.Clone();
        return false;
    }
    if (IPCClient::sendIpcRequestUtf8(request, reply, error))
        return true;
    std::lock_guard<std::mutex> lock(lostMutex);
    if (!serviceLost) {
        lostError = error.Clone();
        serviceLost = true;
    }
    return false;
}

long ServiceFrontEnd::bareLeadingNumber(const wxString& text, bool* whole) {
    size_t i = text.length() > 0 && text[0] == '-' ? 1 : 0;
    const size_t firstDigit = i;
    while (i < text.length() && text[i] >= '0' && text[i] <= '9')
        ++i;
    const bool hasDigits = i > firstDigit;
    if (whole)
        *whole = hasDigits && i == text.length();
    // From here the value is read as every other number is.
    return hasDigits ? leadingNumber(text) : 0;
}

bool ServiceFrontEnd::versionAccepted(const wxString& answer, int& major, int& minor, int& revision) {
    int* const parts[] = {&major, &minor, &revision};
    wxString rest = answer;
    for (int* part : parts) {
        const wxString whole = rest;
        const wxString piece = whole.BeforeFirst('.', &rest);
        // Digits only; a missing or empty piece counts 0.
        long value = 0;
        for (size_t i = 0; i < piece.length() && piece[i] >= '0' && piece[i] <= '9' && value < 100000; ++i)
            value = value * 10 + (piece[i].GetValue() - '0');
        *part = int(value);
    }
    if (major != OLDEST_MAJOR)
        return major > OLDEST_MAJOR;
    if (minor != OLDEST_MINOR)
        return minor > OLDEST_MINOR;
    return revision >= OLDEST_REVISION;
}

// ---- The Application operations ----

bool ServiceFrontEnd::configWriteString(const wxString& key, const wxString& value) {
    wxString reply, error;
    return exchange(wxString::Format("CONFIG_WRITE_STRING,%s,%s", key, value), reply, error);
}

bool ServiceFrontEnd::configWriteBool(const wxString& key, bool value) {
    wxString reply, error;
    return exchange(wxString::Format("CONFIG_WRITE_BOOL,%s,%s", key, boolText(value)), reply, error);
}

bool ServiceFrontEnd::configWriteInt(const wxString& key, long value, bool flush) {
    wxString reply, error;
    return exchange(wxString::Format("CONFIG_WRITE_INT,%s,%ld,%s", key, value, boolText(flush)), reply, error);
}

bool ServiceFrontEnd::configReadString(const wxString& key, wxString& out) {
    wxString reply, error;
    if (!exchange(wxString::Format("CONFIG_READ_STRING,%s", key), reply, error))
        return false;
    out = reply;
    return true;
}

bool ServiceFrontEnd::configReadStringDefault(const wxString& key, wxString& out, const wxString& def) {
    wxString reply, error;
    if (!exchange(wxString::Format("CONFIG_READ_STRING,%s,%s", key, def), reply, error))
        return false;
    out = reply;
    return true;
}

wxString ServiceFrontEnd::configGetString(const wxString& key, const wxString& def) {
    wxString reply, error;
    if (!exchange(wxString::Format("CONFIG_READ_STRING,%s,%s", key, def), reply, error))
        return wxString();
    return reply;
}

bool ServiceFrontEnd::configReadLong(const wxString& key, long& out, long def) {
    wxString reply, error;
    if (!exchange(wxString::Format("CONFIG_READ_LONG,%s,%ld", key, def), reply, error))
        return false;
    bool whole = false;
    out = bareLeadingNumber(reply, &whole);
    return whole;
}

long ServiceFrontEnd::configGetLong(const wxString& key, long def) {
    wxString reply, error;
    if (!exchange(wxString::Format("CONFIG_READ_LONG,%s,%ld", key, def), reply, error))
        return 0;
    return bareLeadingNumber(reply);
}

int ServiceFrontEnd::configGetInt(const wxString& key, int def) {
    wxString reply, error;
    if (!exchange(wxString::Format("CONFIG_READ_INT,%s,%d", key, def), reply, error))
        return 0;
    const long value = bareLeadingNumber(reply);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value);
}

bool ServiceFrontEnd::configGetBool(const wxString& key, bool def) {
    wxString reply, error;
    if (!exchange(wxString::Format("CONFIG_READ_BOOL,%s,%s", key, boolText(def)), reply, error))
        return false;
    return reply == "1" || reply.CmpNoCase("TRUE") == 0;
}

wxString ServiceFrontEnd::getConnectionIpAsString(uint16_t connectionId) {
    wxString reply, error;
    if (!exchange(wxString::Format("GET_CONNECTION_IP_AS_STRING,%u", unsigned(connectionId)), reply, error))
        return wxString();
    return reply;
}

wxString ServiceFrontEnd::getSslPeerInfoString(uint16_t connectionId) {
    wxString reply, error;
    if (!exchange(wxString::Format("GET_SSL_PEER_INFO_STRING,%u", unsigned(connectionId)), reply, error))
        return wxString();
    return reply;
}

// ---- Start ----

void ServiceFrontEnd::showMessage(const wxString& text, long style) {
    wxMessageBox(text, GUIController::productName(), style);
}

Controller* ServiceFrontEnd::createController() {
    return new GUIController("service", this, true);
}

bool ServiceFrontEnd::checkService() {
    wxString reply, error;
    if (!exchange("IS SERVICE", reply, error)) {
        showMessage(wxString::Format("The %s service is not currently running.\n\nPlease install/start the service first",
                                     GUIController::productName()),
                    wxOK | wxICON_WARNING);
        return false;
    }
    if (reply != "TRUE") {
        // A desktop instance: it brings its own window forward.
        wxString ignoredReply, ignoredError;
        exchange("SHOW", ignoredReply, ignoredError);
        return false;
    }
    if (!exchange("VERSION", reply, error)) {
        showMessage(wxString::Format("There was an error communicating with the service, please restart the service (%s)",
                                     error),
                    wxOK | wxICON_WARNING);
        return false;
    }
    if (reply.StartsWith("ERROR:")) {
        showMessage(wxString::Format("You need to upgrade your client/service to at least version 3.9.7 to use the "
                                     "service GUI (%s)",
                                     reply),
                    wxOK | wxICON_ERROR);
        return false;
    }
    int major = 0, minor = 0, revision = 0;
    if (!versionAccepted(reply, major, minor, revision)) {
        showMessage(wxString::Format("You need to upgrade your client/service to at least version 3.9.7 to use the "
                                     "service GUI. The service is running %d.%d.%d",
                                     major, minor, revision),
                    wxOK | wxICON_ERROR);
        return false;
    }
    return true;
}

bool ServiceFrontEnd::initialise() {
    bindAppEvents();
    setLanguage(configGetString("/General/Language", "EN-US"));
    qualifyByName = configGetBool("/General/QualifyByName", true);
    qualifyByInterface = configGetBool("/General/QualifyByInterface", false);
    controller = createController();
    stopPolling = false;
    pollThread = std::thread(&ServiceFrontEnd::pollThreadRoutine, this);
    if (controller)
        controller->start();
    return true;
}

// ---- Events that travel to the running instance ----

template <typename Record>
void ServiceFrontEnd::bindForward(AppEvent<Record> event) {
    events.on(event, [this, id = event.id](wxThreadEvent& e) {
        e.Skip();
        forwardEvent(id, e.GetPayload<Record>());
    });
}

void ServiceFrontEnd::bindCommand(AppEvent<EventCarriesNothing> event, const char* command) {
    events.on(event, [this, command](wxThreadEvent& e) {
        e.Skip();
        forwardAsCommand(command);
    });
}

void ServiceFrontEnd::bindAppEvents() {
    bindForward(APP_EVENT_CUSTOM_COMMAND);
    bindForward(APP_EVENT_STOP_USING_DEVICE);
    bindForward(APP_EVENT_PERFORM_STOP_USING_DEVICE);
    bindForward(APP_EVENT_USE_DEVICE);
    bindForward(APP_EVENT_SAVE_DEVICE_PASSWORD);
    bindForward(APP_EVENT_IGNORE_DEVICE);
    bindForward(APP_EVENT_CUSTOM_DEVICE_EVENT);
    events.on(APP_EVENT_EXIT_REQUEST, &ServiceFrontEnd::handleExitRequest, this);
    bindForward(APP_EVENT_SET_DEVICE_NICKNAME);
    bindCommand(APP_EVENT_TOGGLE_AUTO_FIND, "AUTOFIND");
    bindCommand(APP_EVENT_TOGGLE_AUTO_USE_ALL, "AUTO USE ALL");
    bindForward(APP_EVENT_TOGGLE_AUTO_USE_HUB);
    bindForward(APP_EVENT_TOGGLE_AUTO_USE_PORT);
    bindForward(APP_EVENT_TOGGLE_AUTO_USE_DEVICE);
    bindForward(APP_EVENT_TOGGLE_AUTO_USE_DEVICE_PORT);
    bindForward(APP_EVENT_RENAME_SERVER);
    bindForward(APP_EVENT_USE_DEVICE_WITH_PASSWORD);
    bindCommand(APP_EVENT_TOGGLE_REVERSE_LOOKUP, "REVERSE");
    bindCommand(APP_EVENT_TOGGLE_SSL_REVERSE_LOOKUP, "SSLREVERSE");
    bindForward(APP_EVENT_ADD_MANUAL_HUB);
    bindForward(APP_EVENT_REMOVE_MANUAL_HUB);
    bindForward(APP_EVENT_ADD_MANUAL_HUB_ONDREL);
    bindForward(APP_EVENT_REMOVE_MANUAL_HUB_ONDREL);
    events.on(APP_EVENT_LIST_REVERSE_CLIENTS, &ServiceFrontEnd::handleListReverseClients, this);
    bindForward(APP_EVENT_ADD_REVERSE_CLIENT);
    bindForward(APP_EVENT_REMOVE_REVERSE_CLIENT);
    events.on(APP_EVENT_GET_IGNORE_LIST, &ServiceFrontEnd::handleGetIgnoreList, this);
    bindForward(APP_EVENT_REMOVE_IGNORED_DEVICE);
}

void ServiceFrontEnd::unbindAppEvents() {
    events.clear();
}

void ServiceFrontEnd::forwardEvent(int eventId, const SerializablePayload& record) {
    // The instance posts the same id with the same record; its answer and
    // any failure change nothing here.
    wxString reply, error;
    exchange("EVT," + record.toXml(eventId), reply, error);
}

void ServiceFrontEnd::forwardAsCommand(const wxString& command) {
    wxString reply, error;
    exchange(command, reply, error);
}

void ServiceFrontEnd::handleListReverseClients(wxThreadEvent& event) {
    event.Skip();
    const wxString serial = event.GetPayload<StringPayload>().string;
    wxString reply, error;
    // A failed exchange leaves the asking dialog without an answer.
    if (exchange("LIST REVERSE," + serial, reply, error))
        AppEventBus::post(APP_EVENT_LIST_REVERSE_CLIENTS_ACK, ListReverseClientsAckPayload(serial, reply));
}

void ServiceFrontEnd::handleGetIgnoreList(wxThreadEvent& event) {
    event.Skip();
    const uint16_t connectionId = event.GetPayload<AddressConnIdStringPayload>().connectionId;
    wxString reply, error;
    // A server that does not answer in time leaves the list as it is.
    if (exchange(wxString::Format("GET IGNORE LIST,%u", unsigned(connectionId)), reply, error) && reply != "FAILED")
        AppEventBus::postString(APP_EVENT_IGNORE_LIST, reply);
}

void ServiceFrontEnd::handleExitRequest(wxThreadEvent& event) {
    // No question about devices in use: they stay in use in the service.
    event.Skip();
    exitApplication();
}

void ServiceFrontEnd::exitApplication() {
    if (exited)
        return;
    // The controller's windows go below: not while a dialog or menu of
    // theirs still runs its loop on the stack.
    if (ModalLoops::anyRunning()) {
        ModalLoops::endAll();
        ModalLoops::whenUnwound([this] { exitApplication(); });
        return;
    }
    exited = true;
    if (controller) {
        controller->stop();
        delete controller;
        controller = nullptr;
    }
    unbindAppEvents();
    stopPolling = true;
    {
        std::lock_guard<std::mutex> lock(pollMutex);
    }
    pollWake.notify_all();
    if (pollThread.joinable())
        pollThread.join();
    endProcess();
}

// ---- The poll thread ----

void ServiceFrontEnd::pollThreadRoutine() {
    while (!stopPolling) {
        {
            std::unique_lock<std::mutex> lock(pollMutex);
            pollWake.wait_for(lock, std::chrono::milliseconds(pollIntervalMs), [this] { return stopPolling.load(); });
        }
        if (stopPolling)
            return;
        // The answer is read into the memory of the answer before last: a
        // large document costs its copy from the socket and one comparison,
        // not fresh pages every second.
        IPCReplyBuffer& reply = pollReplies[0];
        const IPCReplyBuffer& previous = pollReplies[1];
        reply.clear();
        wxString error;
        if (!exchangeBytes("GET CLIENT STATE", reply, error)) {
            reportPollFailure(wxString::Format("Polling service failed (%s)", error));
            return;
        }
        // The same document again (an idle client, every second) is not
        // parsed: nothing changed.
        if (havePreviousPoll && reply.view() == previous.view())
            continue;
        pollReplies[0].swap(pollReplies[1]);
        havePreviousPoll = true;
        if (!parseClientState(pollReplies[1].view()))
            return;
    }
}

bool ServiceFrontEnd::parseClientState(std::string_view answer) {
    std::vector<std::unique_ptr<wxThreadEvent>> changes;
    // The document is read as the UTF-8 it is; an answer that is not UTF-8
    // is taken as every other reply is, byte by byte, and read in its
    // UTF-8 form.
    const bool utf8 = IPCText::isUtf8(answer);
    const std::string reEncoded = utf8 ? std::string() : IPCText::decode(std::string(answer)).utf8_string();
    if (!stateReader.read(utf8 ? answer : std::string_view(reEncoded), changes)) {
        // The answer quoted at a readable length: a long one would make a
        // message box far larger than the screen (and slow to lay out).
        reportPollFailure(wxString::Format("Parsing polling xml failed (%s)",
                                           screenfit::quoted(IPCText::decode(std::string(answer)))));
        return false;
    }
    for (auto& change : changes)
        AppEventBus::queue(change.release());
    return true;
}

void ServiceFrontEnd::reportPollFailure(const wxString& message) {
    // One message, however many ways the loss was seen.
    if (failureReported.exchange(true))
        return;
    const wxString text = message.Clone();
    mainThreadCalls.CallAfter([this, text] {
        if (exited)
            return;
        // The message shows on its own, once what was open has closed.
        if (ModalLoops::anyRunning())
            ModalLoops::endAll();
        ModalLoops::whenUnwound([this, text] {
            if (exited)
                return;
            ModalLoops::allowNew();
            showMessage(text, wxOK | wxICON_ERROR);
            exitApplication();
        });
    });
}
