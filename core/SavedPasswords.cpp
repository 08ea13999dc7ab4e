/*
 * Carries device passwords from a user's save request to the configuration and back. A typed
 * password waits in memory under its address and connection; a successful bind moves it into the
 * saved list, where the key is built from the server's name instead, so it outlives the
 * connection. The saved list is read from the configuration at each use, with no copy kept here. A
 * separate in-memory list marks devices that were sent a saved password, and takeSent uses up such
 * a mark. The certificate key prompt shares only the event binding with the rest.
 */
#include "core/SavedPasswords.h"

#include "core/ClientRecords.h"
#include "foundation/AppEventId.h"
#include "foundation/Application.h"
#include "foundation/ConfigKey.h"
#include "foundation/GetPasswordPayload.h"
#include "foundation/ProductInfo.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <utility>

namespace {

// One text holds the pairs of all devices, so changing a single device means reading, editing and
// writing back the whole list.
const char* const SAVED_PASSWORDS_KEY = "/General/PresavedPasswords";

using SavedPair = std::pair<wxString, wxString>;

// The list taken two pieces at a time; a lone last piece is no entry.
std::vector<SavedPair> parseSavedList(const wxString& list) {
    // Empty pieces are kept, so that keys and passwords stay in step: "a,,b,y" gives the pairs (a,
    // empty) and (b, y).
    std::vector<wxString> pieces;
    if (!list.empty()) {
        size_t start = 0;
        for (;;) {
            const size_t comma = list.find(',', start);
            if (comma == wxString::npos) {
                pieces.push_back(list.substr(start));
                break;
            }
            pieces.push_back(list.substr(start, comma - start));
            start = comma + 1;
        }
    }
    std::vector<SavedPair> pairs;
    // Testing i + 1 keeps the read of the second piece in range; "a,x,b" yields only (a, x).
    for (size_t i = 0; i + 1 < pieces.size(); i += 2)
        pairs.emplace_back(pieces[i], pieces[i + 1]);
    return pairs;
}

// The reverse of parseSavedList. Nothing is escaped, so a comma inside a key or password would
// shift every later pair; callers must keep such texts out.
wxString joinSavedList(const std::vector<SavedPair>& pairs) {
    wxString list;
    for (const SavedPair& pair : pairs) {
        if (!list.empty())
            list += ",";
        list += pair.first + "," + pair.second;
    }
    return list;
}

// A template because the waiting and the sent lists hold different types that share these two
// fields. Gives the list's end when nothing matches.
template <typename List>
auto findDevice(List& list, uint32_t address, uint16_t connectionId) {
    return std::find_if(list.begin(), list.end(), [&](const auto& p) {
        return p.address == address && p.connectionId == connectionId;
    });
}

} // namespace

SavedPasswords::SavedPasswords(Application& app, ClientRecords& records) : app(app), records(records) {}

// Does nothing while a binding exists, so a repeated call cannot make the handlers run twice for
// one event.
void SavedPasswords::bind(wxEvtHandler* source) {
    if (!source || !events.empty())
        return;
    events.bind(source, wxEVT_THREAD, &SavedPasswords::handleSaveDevicePassword, this,
                APP_EVENT_SAVE_DEVICE_PASSWORD.id);
    events.bind(source, wxEVT_THREAD, &SavedPasswords::handleGetSslPassword, this, APP_EVENT_GET_SSL_PASSWORD.id);
}

void SavedPasswords::unbind() {
    events.clear();
}

void SavedPasswords::handleSaveDevicePassword(wxThreadEvent& event) {
    // Lets the event go on to other handlers bound to it.
    event.Skip();
    const AddressConnIdStringPayload request = event.GetPayload<AddressConnIdStringPayload>();
    // One event carries three requests: a text means save, an empty text with an address or
    // connection means forget that device, and an empty text with both at zero means forget
    // everything.
    if (!request.string.empty())
        setPending(request);
    else if (request.address != 0 || request.connectionId != 0)
        remove(request);
    else
        clearAll();
}

void SavedPasswords::handleGetSslPassword(wxThreadEvent& event) {
    event.Skip();
    const GetPasswordPayload request = event.GetPayload<GetPasswordPayload>();
    // Stays empty when nobody can be asked or the user cancels. The reply below is made in those
    // cases too, since a thread is waiting for it.
    wxString password;
    if (app.daemonMode || !wxAppConsole::GetInstance() || !wxAppConsole::GetInstance()->IsGUI()) {
        // No window to ask in: the key stays locked and the transport says so.
        wxLogWarning("No password can be asked for the client certificate key without the desktop");
    } else {
        wxPasswordEntryDialog dialog(nullptr, request.prompt, wxString::FromUTF8(PRODUCT_NAME), wxEmptyString,
                                     wxOK | wxCANCEL | wxCENTRE);
        dialog.CentreOnScreen();
        if (dialog.ShowModal() == wxID_OK)
            password = dialog.GetValue();
    }
    // The asker may have given up meanwhile (the exit): the answer is then
    // dropped with the request.
    if (request.request)
        request.request->reply(password);
}

// Turns a connection, whose number is only good for its lifetime, into a key that fits the same
// server again later. The server text is filled in only when a key is returned.
wxString SavedPasswords::deviceKey(uint32_t address, uint16_t connectionId, wxString* server) const {
    ConnectionState* found = records.find(connectionId);
    if (!found || !found->connectionEvent)
        return wxString();
    const wxString name = records.qualifiedServerName(*found->connectionEvent);
    if (name.empty())
        return wxString();
    if (server)
        *server = name;
    return ConfigKey::savedPasswordDevice(name, address);
}

void SavedPasswords::setPending(const AddressConnIdStringPayload& payload) {
    if (payload.string.Find(',') != wxNOT_FOUND) {
        // The list could not hold it: its pairs would fall apart.
        wxLogWarning("The password for device %u on connection %u is not saved: it contains a comma",
                     payload.address, unsigned(payload.connectionId));
        return;
    }
    // At most one password waits per device and connection; a newer one replaces it.
    auto found = findDevice(pendingPasswords, payload.address, payload.connectionId);
    if (found != pendingPasswords.end())
        found->string = payload.string;
    else
        pendingPasswords.push_back(payload);
}

// The sent marks go too, so takeSent answers false until another saved password is sent.
void SavedPasswords::clearAll() {
    app.configWriteString(SAVED_PASSWORDS_KEY, wxString());
    pendingPasswords.clear();
    sentPasswords.clear();
}

void SavedPasswords::bindSucceeded(uint32_t address, uint16_t connectionId) {
    auto sent = findDevice(sentPasswords, address, connectionId);
    // The device accepted the bind, so the mark from an earlier send must not count against a
    // later refusal.
    if (sent != sentPasswords.end())
        sentPasswords.erase(sent);
    savePending(address, connectionId);
}

void SavedPasswords::savePending(uint32_t address, uint16_t connectionId) {
    auto pending = findDevice(pendingPasswords, address, connectionId);
    if (pending == pendingPasswords.end())
        return;
    // Copied first, because erasing invalidates the iterator. The waiting entry is used up
    // whatever follows, even when the password cannot be stored.
    const wxString password = pending->string;
    pendingPasswords.erase(pending);

    wxString server;
    const wxString key = deviceKey(address, connectionId, &server);
    if (key.empty())
        return;
    // setPending already refuses commas in passwords, so here it is normally the server name that
    // brings one in.
    if (key.Find(',') != wxNOT_FOUND || password.Find(',') != wxNOT_FOUND) {
        wxLogWarning("%s", wxString::Format("The password for device %u on server %s is not saved: the server "
                                            "name contains a comma",
                                            address, server));
        return;
    }
    wxString list;
    app.configReadString(SAVED_PASSWORDS_KEY, list);
    std::vector<SavedPair> pairs = parseSavedList(list);
    // Keys are compared without regard to case, as in remove and saved, so a differently spelt
    // server name finds the same entry.
    auto entry = std::find_if(pairs.begin(), pairs.end(),
                              [&key](const SavedPair& p) { return p.first.CmpNoCase(key) == 0; });
    if (entry != pairs.end()) {
        // An unchanged password causes no write to the configuration.
        if (entry->second == password)
            return;
        entry->second = password;
    } else {
        pairs.emplace_back(key, password);
    }
    // With "srv.5,old" stored, the key "SRV.5" and the password "new" give "srv.5,new": the stored
    // spelling of the key is kept.
    app.configWriteString(SAVED_PASSWORDS_KEY, joinSavedList(pairs));
}

void SavedPasswords::remove(const AddressConnIdStringPayload& payload) {
    // Done before the key is looked up, so the waiting password is dropped even when the server is
    // unknown.
    auto pending = findDevice(pendingPasswords, payload.address, payload.connectionId);
    if (pending != pendingPasswords.end())
        pendingPasswords.erase(pending);
    const wxString key = deviceKey(payload.address, payload.connectionId);
    if (key.empty())
        return;
    wxString list;
    app.configReadString(SAVED_PASSWORDS_KEY, list);
    std::vector<SavedPair> pairs = parseSavedList(list);
    auto entry = std::find_if(pairs.begin(), pairs.end(),
                              [&key](const SavedPair& p) { return p.first.CmpNoCase(key) == 0; });
    if (entry == pairs.end())
        return;
    pairs.erase(entry);
    app.configWriteString(SAVED_PASSWORDS_KEY, joinSavedList(pairs));
}

// An empty result covers an unreadable list, an unknown server, no entry and an entry with an
// empty password; callers cannot tell them apart.
wxString SavedPasswords::saved(uint32_t address, uint16_t connectionId) const {
    wxString list;
    if (!app.configReadString(SAVED_PASSWORDS_KEY, list))
        return wxString();
    const wxString key = deviceKey(address, connectionId);
    if (key.empty())
        return wxString();
    for (const SavedPair& pair : parseSavedList(list))
        if (pair.first.CmpNoCase(key) == 0)
            return pair.second;
    return wxString();
}

void SavedPasswords::noteSent(uint32_t address, uint16_t connectionId) {
    sentPasswords.emplace_back(address, connectionId);
}

bool SavedPasswords::takeSent(uint32_t address, uint16_t connectionId) {
    auto sent = findDevice(sentPasswords, address, connectionId);
    if (sent == sentPasswords.end())
        return false;
    // Removing the mark makes the answer true once for each noteSent, so a second refusal is told
    // from the first.
    sentPasswords.erase(sent);
    return true;
}

void SavedPasswords::forgetConnection(uint16_t connectionId) {
    // Several devices may wait on one connection, so all matches are removed. Passwords already in
    // the saved list are not touched.
    pendingPasswords.erase(std::remove_if(pendingPasswords.begin(), pendingPasswords.end(),
                                          [connectionId](const AddressConnIdStringPayload& p) {
                                              return p.connectionId == connectionId;
                                          }),
                           pendingPasswords.end());
}
