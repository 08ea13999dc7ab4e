// The client core's device passwords: typed passwords that wait for a
// successful bind, the saved list in /General/PresavedPasswords ("key,
// password" pairs joined by ",", the key being the qualified server name, a
// full stop and the device address), and the certificate-key password
// prompt. No password is ever written to the log.
#include "core/LocalApplication.h"

#include "foundation/AppEventId.h"
#include "foundation/ConfigKey.h"
#include "foundation/GetPasswordPayload.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const char* const kSavedPasswordsKey = "/General/PresavedPasswords";

using SavedPair = std::pair<wxString, wxString>;

// The list taken two pieces at a time; a lone last piece is no entry.
std::vector<SavedPair> parseSavedList(const wxString& list) {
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
    for (size_t i = 0; i + 1 < pieces.size(); i += 2)
        pairs.emplace_back(pieces[i], pieces[i + 1]);
    return pairs;
}

wxString joinSavedList(const std::vector<SavedPair>& pairs) {
    wxString list;
    for (const SavedPair& pair : pairs) {
        if (!list.empty())
            list += ",";
        list += pair.first + "," + pair.second;
    }
    return list;
}

} // namespace

void LocalApplication::handleSaveDevicePassword(wxThreadEvent& event) {
    event.Skip();
    const AddressConnIdStringPayload request = event.GetPayload<AddressConnIdStringPayload>();
    if (!request.string.empty())
        setPendingPassword(request);
    else if (request.address != 0 || request.connectionId != 0)
        removePresavedPassword(request);
    else
        clearPresavedPasswords();
}

void LocalApplication::setPendingPassword(const AddressConnIdStringPayload& payload) {
    if (payload.string.Find(',') != wxNOT_FOUND) {
        // The list could not hold it: its pairs would fall apart.
        wxLogWarning("The password for device %u on connection %u is not saved: it contains a comma",
                     payload.address, unsigned(payload.connectionId));
        return;
    }
    wxMutexLocker lock(stateMutex);
    auto found = std::find_if(pendingPasswords.begin(), pendingPasswords.end(),
                              [&payload](const AddressConnIdStringPayload& p) {
                                  return p.address == payload.address && p.connectionId == payload.connectionId;
                              });
    if (found != pendingPasswords.end())
        found->string = payload.string;
    else
        pendingPasswords.push_back(payload);
}

void LocalApplication::clearPresavedPasswords() {
    configWriteString(kSavedPasswordsKey, wxString());
    wxMutexLocker lock(stateMutex);
    pendingPasswords.clear();
    presavedPasswordSent.clear();
}

void LocalApplication::savePendingPasswordLocked(uint32_t address, uint16_t connectionId) {
    auto pending = std::find_if(pendingPasswords.begin(), pendingPasswords.end(),
                                [&](const AddressConnIdStringPayload& p) {
                                    return p.address == address && p.connectionId == connectionId;
                                });
    if (pending == pendingPasswords.end())
        return;
    const wxString password = pending->string;
    pendingPasswords.erase(pending);

    auto found = connections.find(connectionId);
    if (found == connections.end() || !found->second->connectionEvent)
        return;
    const ConnectionEvent& c = *found->second->connectionEvent;
    const wxString server = getQualifiedServerName(c.serverName, c.serverSerial, c.interfaceName);
    if (server.empty())
        return;
    const wxString deviceKey = ConfigKey::savedPasswordDevice(server, address);
    if (deviceKey.Find(',') != wxNOT_FOUND || password.Find(',') != wxNOT_FOUND) {
        wxLogWarning("%s", wxString::Format("The password for device %u on server %s is not saved: the server "
                                            "name contains a comma",
                                            address, server));
        return;
    }
    wxString list;
    configReadString(kSavedPasswordsKey, list);
    std::vector<SavedPair> pairs = parseSavedList(list);
    auto entry = std::find_if(pairs.begin(), pairs.end(),
                              [&deviceKey](const SavedPair& p) { return p.first.CmpNoCase(deviceKey) == 0; });
    if (entry != pairs.end()) {
        if (entry->second == password)
            return;
        entry->second = password;
    } else {
        pairs.emplace_back(deviceKey, password);
    }
    configWriteString(kSavedPasswordsKey, joinSavedList(pairs));
}

void LocalApplication::removePresavedPassword(const AddressConnIdStringPayload& payload) {
    wxMutexLocker lock(stateMutex);
    auto pending = std::find_if(pendingPasswords.begin(), pendingPasswords.end(),
                                [&payload](const AddressConnIdStringPayload& p) {
                                    return p.address == payload.address && p.connectionId == payload.connectionId;
                                });
    if (pending != pendingPasswords.end())
        pendingPasswords.erase(pending);
    auto found = connections.find(payload.connectionId);
    if (found == connections.end() || !found->second->connectionEvent)
        return;
    const ConnectionEvent& c = *found->second->connectionEvent;
    const wxString server = getQualifiedServerName(c.serverName, c.serverSerial, c.interfaceName);
    if (server.empty())
        return;
    const wxString deviceKey = ConfigKey::savedPasswordDevice(server, payload.address);
    wxString list;
    configReadString(kSavedPasswordsKey, list);
    std::vector<SavedPair> pairs = parseSavedList(list);
    auto entry = std::find_if(pairs.begin(), pairs.end(),
                              [&deviceKey](const SavedPair& p) { return p.first.CmpNoCase(deviceKey) == 0; });
    if (entry == pairs.end())
        return;
    pairs.erase(entry);
    configWriteString(kSavedPasswordsKey, joinSavedList(pairs));
}

wxString LocalApplication::getPresavedPassword(uint32_t address, uint16_t connectionId) {
    wxMutexLocker lock(stateMutex);
    return getPresavedPasswordLocked(address, connectionId);
}

wxString LocalApplication::getPresavedPasswordLocked(uint32_t address, uint16_t connectionId) {
    wxString list;
    if (!configReadString(kSavedPasswordsKey, list))
        return wxString();
    auto found = connections.find(connectionId);
    if (found == connections.end() || !found->second->connectionEvent)
        return wxString();
    const ConnectionEvent& c = *found->second->connectionEvent;
    const wxString server = getQualifiedServerName(c.serverName, c.serverSerial, c.interfaceName);
    if (server.empty())
        return wxString();
    const wxString deviceKey = ConfigKey::savedPasswordDevice(server, address);
    for (const SavedPair& pair : parseSavedList(list))
        if (pair.first.CmpNoCase(deviceKey) == 0)
            return pair.second;
    return wxString();
}

void LocalApplication::handleGetSslPassword(wxThreadEvent& event) {
    event.Skip();
    const GetPasswordPayload request = event.GetPayload<GetPasswordPayload>();
    if (daemonMode || !wxAppConsole::GetInstance() || !wxAppConsole::GetInstance()->IsGUI()) {
        // No window to ask in: the key stays locked and the transport says so.
        wxLogWarning("No password can be asked for the client certificate key without the desktop");
    } else {
        wxPasswordEntryDialog dialog(nullptr, request.prompt, getApplicationName(), wxEmptyString,
                                     wxOK | wxCANCEL | wxCENTRE);
        dialog.CentreOnScreen();
        if (dialog.ShowModal() == wxID_OK && request.password)
            *request.password += dialog.GetValue();
    }
    if (request.mutex && request.condition && request.done) {
        request.mutex->Lock();
        *request.done = true;
        request.condition->Signal();
        request.mutex->Unlock();
    }
}
