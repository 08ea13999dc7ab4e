#pragma once

#include "core/ClientStateXml.h"
#include "server/ConnectionState.h"

#include <wx/string.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class Application;
class ConfigStore;

// The client's records of its server connections: one record per open
// connection, kept from the connection-state, device-state and
// serial-port-name events, and the texts and the document built from them
// for the local text API (LIST, DEVICE INFO, SERVER INFO, GET CLIENT STATE).
//
// The device parts of LIST and of the document are kept ready, made when the
// device's event arrives and dropped with the device, so that a request
// only puts them together; the auto-use rules of each device are read again
// only when the configuration changed since they were last read.
//
// Lock rule: none. The records are read and changed on the main thread only
// (the application events' handlers and the text API's commands, which the
// text API server runs there); no other thread may touch them.
class ClientRecords {
public:
    using Records = std::map<uint16_t, std::unique_ptr<ConnectionState>>;

    // app: the settings (auto-use rules, how servers are qualified) and the
    // two questions about server connections.
    // config, when given, is the store behind app's settings: what was read
    // of the rules is then kept until the store changes; without it the
    // rules are read for every request.
    explicit ClientRecords(Application& app, ConfigStore* config = nullptr);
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
    // LIST and the document come as UTF-8, as the text API sends them.
    std::string deviceListText() const;
    wxString deviceInfoText(uint32_t address, uint16_t connectionId) const;
    wxString serverInfoText(const wxString& serverName) const;
    std::string clientStateXml() const;

private:
    // A device's texts as LIST and the document show them, made from its
    // record when its event arrives (converting and checking them is most
    // of what a device costs a request), and its own auto-use rules.
    struct DeviceText {
        // ClientStateXml's device texts, made safe, as UTF-8 and escaped as
        // attribute values, each ended by
        // a zero byte (which a safe text never holds); a server text equal
        // to the connection's kept one is left out and its bit set in
        // serverTexts.
        std::string texts;
        uint8_t serverTexts = 0;
        // The device's own rules (bits: device at port, device, port), read
        // when rulesRead.
        uint8_t rules = 0;
        bool rulesRead = false;
    };
    // One connection's device texts by device address, the server key and
    // the configuration change count their rules were read at, and the
    // server texts its devices share (those of the first that came).
    struct ServerTexts {
        std::unordered_map<uint32_t, DeviceText> devices;
        wxString rulesServer;
        uint64_t rulesStamp = 0;
        bool serverTextsKept = false;
        std::array<wxString, 3> serverTextsSent;
        std::array<std::string, 3> serverTexts;
    };
    static void makeDeviceText(DeviceText& text, ServerTexts& server, const DeviceEvent& device);
    static ClientStateXml::DeviceTexts textsOf(const DeviceText& text, const ServerTexts& server);
    // The texts of the record's devices in list order, each made if missing
    // and its rules read again if the configuration changed; the server's
    // and the all-servers rules go to serverOn and allOn, the server's kept
    // texts to server.
    std::vector<const DeviceText*> deviceTexts(const ConnectionState& record, bool& serverOn, bool& allOn,
                                               const ServerTexts** server = nullptr) const;

    // Whether another connection's server has this one's host name; its
    // devices are then shown with numeric addresses.
    bool hostnameShared(const ConnectionEvent& connection) const;

    // A number that changes whenever the rules may have.
    uint64_t configChangeCount() const;

    Application& app;
    ConfigStore* config;
    Records records;
    // Made on the device events, completed by the requests (the rules).
    mutable std::unordered_map<uint16_t, ServerTexts> texts;
};
