#pragma once

#include "foundation/AddressConnIdStringPayload.h"
#include "foundation/AppEventSubscription.h"
#include "foundation/QualifiedAddressPayload.h"

#include <wx/string.h>

#include <cstdint>
#include <vector>

class Application;
class ClientRecords;
class wxEvtHandler;
class wxThreadEvent;

// The passwords the client keeps and asks for: typed device passwords that
// wait for a successful bind, the saved list in /General/PresavedPasswords
// ("key,password" pairs joined by ",", the key being the qualified server
// name, a full stop and the device address), the devices to which a saved
// password was just sent, the user's requests to save or forget them, and
// the prompt for the client certificate key's password that a transport
// thread waits on. No password is ever written to the log.
//
// Lock rule: none. Used on the main thread only (the application events'
// handlers); the list in the configuration is written through the
// configuration store, which locks itself. The transport thread that asks
// for the certificate password waits on its own request, never on this.
class SavedPasswords {
public:
    // app: the configuration; records: the server of a connection.
    SavedPasswords(Application& app, ClientRecords& records);
    SavedPasswords(const SavedPasswords&) = delete;
    SavedPasswords& operator=(const SavedPasswords&) = delete;

    // Binds the save requests and the certificate password prompt on
    // source (the application object); unbind stops them.
    void bind(wxEvtHandler* source);
    void unbind();

    // A typed password to keep once the device's bind succeeds (a password
    // with a comma is refused: the list could not hold it).
    void setPending(const AddressConnIdStringPayload& payload);
    // Forgets the device's waiting and saved password.
    void remove(const AddressConnIdStringPayload& payload);
    // Forgets every saved and waiting password.
    void clearAll();
    // The bind succeeded: the device's waiting password joins the saved
    // list, and a later refusal asks again before sending it.
    void bindSucceeded(uint32_t address, uint16_t connectionId);
    // The saved password of the device, or an empty text.
    wxString saved(uint32_t address, uint16_t connectionId) const;
    // A saved password goes out to the device; takeSent tells (once) whether
    // one had gone out since the last successful bind.
    void noteSent(uint32_t address, uint16_t connectionId);
    bool takeSent(uint32_t address, uint16_t connectionId);
    // The connection ended: its waiting passwords go.
    void forgetConnection(uint16_t connectionId);

    const std::vector<AddressConnIdStringPayload>& pending() const { return pendingPasswords; }

private:
    // A device password to save or forget, or all of them to forget.
    void handleSaveDevicePassword(wxThreadEvent& event);
    // Asks the user for the certificate key's password and answers the
    // waiting transport thread (an empty answer where nobody can be asked).
    void handleGetSslPassword(wxThreadEvent& event);
    // The saved-list key of the device; empty when its server is unknown.
    // server, when given, receives the qualified server name.
    wxString deviceKey(uint32_t address, uint16_t connectionId, wxString* server = nullptr) const;
    void savePending(uint32_t address, uint16_t connectionId);

    Application& app;
    ClientRecords& records;
    // Passwords that the user asked to save, waiting for a successful bind.
    std::vector<AddressConnIdStringPayload> pendingPasswords;
    // Devices to which a saved password was just sent: a second refusal
    // asks the user instead of sending it again.
    std::vector<QualifiedAddressPayload> sentPasswords;
    // Last, so that it unbinds before the members its handlers use go.
    AppEventSubscription events;
};
