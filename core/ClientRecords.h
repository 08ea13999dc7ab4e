#pragma once

#include "server/ConnectionState.h"

#include <wx/string.h>

#include <cstdint>
#include <map>
#include <memory>

class Application;

// The client's records of its server connections: one record per open
// connection, kept from the connection-state, device-state and
// serial-port-name events, and the texts and the document built from them
// for the local text API (LIST, DEVICE INFO, SERVER INFO, GET CLIENT STATE).
//
// Lock rule: none. The records are read and changed on the main thread only
// (the application events' handlers and the text API's commands, which the
// text API server runs there); no other thread may touch them.
class ClientRecords {
public:
    using Records = std::map<uint16_t, std::unique_ptr<ConnectionState>>;

    // app: the settings (auto-use rules, how servers are qualified) and the
    // two questions about server connections.
    explicit ClientRecords(Application& app);
    ClientRecords(const ClientRecords&) = delete;
    ClientRecords& operator=(const ClientRecords&) = delete;

    // A connection's new state: connected or connecting keeps the snapshot
    // (creating the record); anything else removes the record. True when
    // the connection is gone.
    bool applyConnectionState(const ConnectionEvent& connection);
    // A device's new record; state 0 removes the device with its
    // serial-port name. Nothing for a connection without a record.
    void applyDeviceState(const DeviceEvent& device);
    void setComPortName(uint32_t address, uint16_t connectionId, const wxString& name);
    void forgetComPortName(uint32_t address, uint16_t connectionId);

    // Connection id to record, in id order.
    const Records& all() const { return records; }
    // The record of a connection, or null.
    ConnectionState* find(uint16_t connectionId);
    // The device of that address on that connection, or null; connection
    // receives the record when found.
    DeviceEvent* findDevice(uint32_t address, uint16_t connectionId, ConnectionState** connection = nullptr);
    // The connection whose server host name equals the text, ignoring case;
    // false when none has it, and also when more than one has it (then
    // ambiguous is set): a name must never pick one of several servers.
    bool findConnectionIdByName(const wxString& hostname, uint16_t& connectionId, bool* ambiguous = nullptr) const;

    // The server part of the connection's auto-use, hook and saved-password
    // keys (the application's rule).
    wxString qualifiedServerName(const ConnectionEvent& connection) const;

    // The texts of "LIST" (its body), "DEVICE INFO" and "SERVER INFO", and
    // the "GET CLIENT STATE" document; empty for an unknown device or
    // server. Control characters from servers are replaced.
    wxString deviceListText() const;
    wxString deviceInfoText(uint32_t address, uint16_t connectionId) const;
    wxString serverInfoText(const wxString& serverName) const;
    wxString clientStateXml() const;

private:
    // Whether another connection's server has this one's host name; its
    // devices are then shown with numeric addresses.
    bool hostnameShared(const ConnectionEvent& connection) const;

    Application& app;
    Records records;
};
