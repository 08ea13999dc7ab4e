#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <array>
#include <cstdint>

// One USB device of a server, posted whenever the server reports it. State
// 0 means that the device is gone, whatever the other fields hold; otherwise
// bit 1 is "present" and bit 2 "in use by some client". This client uses the
// device when bit 2 is set and boundConnectionUUID equals connectionUUID.
class DeviceEvent : public wxObject {
public:
    DeviceEvent() = default;

    wxString vendor;
    wxString product;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint32_t address = 0; // the server's device address
    uint16_t connectionId = 0;
    // The state bits: the device is there, and it is in use (by any
    // client); 0 reports a device that is gone.
    static constexpr uint8_t PRESENT = 1;
    static constexpr uint8_t IN_USE = 2;
    uint8_t state = 0;
    wxString serverSerial;
    wxString serverName;
    wxString serverInterfaceName;
    wxString deviceSerial; // empty when the server sends none
    std::array<uint8_t, 16> connectionUUID{}; // this client's connection id as the server knows it
    std::array<uint8_t, 16> boundConnectionUUID{}; // the connection that uses the device
    std::array<uint8_t, 4> boundConnectionIp{}; // IPv4 address of the client that uses the device, or zero
    std::array<uint8_t, 16> boundConnectionIp6{}; // IPv6 address of that client
    wxString boundClientHostname;
    wxString nickname;
    wxString clientId; // who uses the device; empty when nobody does
    uint8_t numConfigurations = 0;
    uint8_t numInterfacesInFirstConfiguration = 0;
    uint8_t firstInterfaceClass = 0;
    uint8_t firstInterfaceSubClass = 0;
    uint8_t firstInterfaceProtocol = 0;
    bool hideClientInfo = false; // the server hides who uses the device
};
