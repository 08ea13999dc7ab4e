#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>

// What the local text API asks of the client core beyond the Application's
// settings: the client-state records' texts, the lookup of a connection by
// server name, and the start of the driver bridge. The text API server holds
// one (or none: its commands then answer as for a client that knows no
// server).
//
// Lock rule: every call is made on the main thread (the text API runs its
// commands there), like the records it reads.
class IPCCore {
public:
    virtual ~IPCCore() = default;

    // The connection whose server host name equals the text, ignoring case;
    // false when none has it, and also when more than one has it (then
    // ambiguous is set).
    virtual bool findConnectionIdByName(const wxString& hostname, uint16_t& connectionId,
                                        bool* ambiguous = nullptr) = 0;
    // The body of "LIST", the texts of "DEVICE INFO" and "SERVER INFO" and
    // the "GET CLIENT STATE" document; empty for an unknown device or server.
    // LIST and the document, which grow with the devices, come as UTF-8.
    virtual std::string getDeviceListUtf8() = 0;
    virtual wxString getDeviceInfoText(uint32_t address, uint16_t connectionId) = 0;
    virtual wxString getServerInfoText(const wxString& serverName) = 0;
    virtual std::string getClientStateUtf8() = 0;
    // Starts the driver bridge when none runs; false when it could not start
    // (the user has been told).
    virtual bool createClientDriver() = 0;
};
