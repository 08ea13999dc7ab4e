#pragma once

#include <wx/string.h>

#include <cstdint>

// The server part of a configuration key (auto-use rules, hook commands,
// saved device passwords) comes from text that a server sends. Escaped
// here, it can never act as a path or break the INI file: "%" becomes "%25",
// "/" "%2F", every control character "%" and two upper-case hexadecimal
// digits, and a blank at either end "%20". A name without any of these
// characters is returned unchanged, so keys stored before stay valid.
wxString escapeServerKeyPart(const wxString& name);

// The keys of the configuration families that name a server. The server
// argument is the qualified server name as the core forms it (name or
// serial, optionally "|" and the interface name); it is escaped here.
class ConfigKey {
public:
    // "/AutoShare/All"
    static wxString autoShareAll();
    // "/AutoShare/%s"
    static wxString autoShareServer(const wxString& server);
    // "/AutoShare/%s.%u": server and port (device address)
    static wxString autoSharePort(const wxString& server, uint32_t address);
    // "/AutoShare/%s.%d.%d": server, product id, vendor id
    static wxString autoShareDevice(const wxString& server, uint16_t idProduct, uint16_t idVendor);
    // "/AutoShare/%s.%d.%d.%u": server, product id, vendor id, address
    static wxString autoShareDevicePort(const wxString& server, uint16_t idProduct, uint16_t idVendor,
                                        uint32_t address);

    // Hook command keys; hook is "onClientBeforeBind", "onClientAfterBind",
    // "onClientBeforeUnbind" or "onClientAfterUnbind".
    // "/Events/<hook>.%04x.%04x.%u.%s": vendor, product, address, server
    static wxString hookDevicePort(const wxString& hook, uint16_t idVendor, uint16_t idProduct, uint32_t address,
                                   const wxString& server);
    // "/Events/<hook>.%04x.%04x": vendor, product
    static wxString hookDevice(const wxString& hook, uint16_t idVendor, uint16_t idProduct);
    // "/Events/<hook>.%s": server
    static wxString hookServer(const wxString& hook, const wxString& server);

    // The device part of a saved password pair in /General/PresavedPasswords:
    // "%s.%u", server and address.
    static wxString savedPasswordDevice(const wxString& server, uint32_t address);
};
