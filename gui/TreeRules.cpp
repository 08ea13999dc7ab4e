/*
 * Translates connection and device snapshots into what a tree row shows: a label, an image index
 * and flags such as bold or remove. The functions keep no state between calls, so the same
 * snapshot gives the same row in the same language. deviceRow builds on the smaller helpers for
 * name, user, host and status, and the serial-port labels reuse them, which keeps the wording
 * alike in both kinds of row.
 */
#include "gui/TreeRules.h"

#include "foundation/Translation.h"

#include <arpa/inet.h>

#include <algorithm>

namespace treerules {

const char* treeImageResource(int index) {
    // The order must follow TreeImage: IMAGE_SERVER_SECURE is 3 and names[3] is "lock_yellow.png".
    // An index outside 0 to 15 yields an empty string.
    static const char* const names[IMAGE_COUNT] = {
        "bullet_red.png", "bullet_orange.png", "bullet_green.png", "lock_yellow.png",
        "star.png",       "webcam.png",        "iphone.png",       "mass_storage.png",
        "printer.png",    "bluetooth.png",     "keyboard.png",     "mouse.png",
        "connect.png",    "audio.png",         "monitor_link.png", "smartcard.png"};
    return index >= 0 && index < IMAGE_COUNT ? names[index] : "";
}

ConnectionRow connectionRow(const ConnectionEvent& connection) {
    ConnectionRow row;
    const wxString name = connection.serverName.empty() ? connection.serverSerial : connection.serverName;
    // Connecting is tested first, so a state of 5, with both bits set, shows as connecting.
    if (connection.state & CONNECTION_CONNECTING) {
        row.label = translate("CONNECTING_HUB");
        row.image = IMAGE_SERVER_CONNECTING;
    } else if (connection.state & CONNECTION_CONNECTED) {
        row.label = name;
        row.image = connection.secure ? IMAGE_SERVER_SECURE : IMAGE_SERVER_CONNECTED;
    } else {
        row.label = name;
        row.image = IMAGE_SERVER_DOWN;
        row.removeRow = true;
    }
    // An error overrides the image but not the label or the row: a connected server in error stays
    // listed as down and loses its devices.
    if (connection.error) {
        row.image = IMAGE_SERVER_DOWN;
        row.removeDevices = true;
    }
    if (row.removeRow)
        row.removeDevices = true;
    return row;
}

wxString rootLabel(const wxString& statusText) {
    return translate("TREE_ROOT_LABEL") + " " + statusText;
}

wxString deviceUserText(const wxString& clientId) {
    // With a leading " (" the cut would fall at position 0 and leave no text at all.
    if (clientId.empty() || clientId.StartsWith(" ("))
        return clientId;
    const int cut = clientId.Find(" (");
    return cut == wxNOT_FOUND ? clientId : clientId.Left(cut);
}

wxString deviceHostText(const DeviceEvent& device) {
    if (!device.boundClientHostname.empty())
        return device.boundClientHostname;
    const auto& ip4 = device.boundConnectionIp;
    // Large enough for either address family with its terminator. The zero fill makes a failed
    // conversion read as an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (std::any_of(ip4.begin(), ip4.end(), [](uint8_t b) { return b != 0; })) {
        inet_ntop(AF_INET, ip4.data(), text, sizeof text);
    } else {
        inet_ntop(AF_INET6, device.boundConnectionIp6.data(), text, sizeof text);
    }
    return wxString::FromAscii(text);
}

bool isBoundHere(const DeviceEvent& device) {
    return device.connectionUUID == device.boundConnectionUUID;
}

wxString inUseStatusText(const DeviceEvent& device) {
    if (isBoundHere(device))
        return translate("IN_USE_BY_YOU");
    if (device.hideClientInfo)
        return translate("IN_USE_ELSEWHERE");
    // Texts from the server are arguments of our format, never a format.
    return wxString::Format(translate("IN_USE_BY_AT"), deviceUserText(device.clientId), deviceHostText(device));
}

wxString deviceName(const DeviceEvent& device) {
    return device.nickname.empty() ? device.product : device.nickname;
}

DeviceRow deviceRow(const DeviceEvent& device) {
    DeviceRow row;
    if (device.state & DEVICE_IN_USE) {
        row.status = inUseStatusText(device);
        row.boundHere = isBoundHere(device);
        row.bold = row.boundHere;
    }
    // The status of a free device is empty, so its label is the name followed by a blank.
    row.label = deviceName(device) + " " + row.status;
    return row;
}

// "COM3" gives "(COM3) " and an empty name gives nothing, so the result can be put before a label
// unconditionally.
wxString comPortPrefix(const wxString& portName) {
    return portName.empty() ? wxString() : "(" + portName + ") ";
}

wxString comPortRowLabel(const wxString& portName, const DeviceEvent& device) {
    return "(" + portName + ") " + deviceName(device) + " " + inUseStatusText(device);
}

int chooseDeviceImage(const DeviceEvent& device) {
    // Product names are tried first, in upper case so that spelling does not matter, and win over
    // the interface class below.
    const wxString product = device.product.Upper();
    if (product.Contains("IPHONE") || product.Contains("IPOD") || product.Contains("IPAD"))
        return IMAGE_PHONE;
    if (product.Contains("BLUETOOTH"))
        return IMAGE_BLUETOOTH;
    // The first interface is consulted only for a device with exactly one configuration; others
    // get the general image.
    if (device.numConfigurations != 1)
        return IMAGE_DEVICE;
    switch (device.firstInterfaceClass) {
    case 1:
        return IMAGE_AUDIO;
    case 2:
        return IMAGE_COMMUNICATIONS;
    // Class 3 covers several input devices, so the protocol decides: 2 is a mouse, 1 a keyboard,
    // and others such as 0 get the general image.
    case 3:
        if (device.firstInterfaceProtocol == 2)
            return IMAGE_MOUSE;
        if (device.firstInterfaceProtocol == 1)
            return IMAGE_KEYBOARD;
        return IMAGE_DEVICE;
    case 7:
        return IMAGE_PRINTER;
    case 8:
        return IMAGE_MASS_STORAGE;
    case 11:
        return IMAGE_SMARTCARD;
    case 14:
        return IMAGE_WEBCAM;
    default:
        return IMAGE_DEVICE;
    }
}

} // namespace treerules
