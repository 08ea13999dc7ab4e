#pragma once

// How the rows of the hub and device tree look, decided from the snapshots
// alone: plain functions, so that tables test them without a screen.

#include "foundation/ConnectionEvent.h"
#include "foundation/DeviceEvent.h"

#include <wx/string.h>

namespace treerules {

// Indices into the tree's image list, in the order the list is built.
enum TreeImage {
    IMAGE_SERVER_DOWN = 0, // not connected, or in error
    IMAGE_SERVER_CONNECTING = 1,
    IMAGE_SERVER_CONNECTED = 2,
    IMAGE_SERVER_SECURE = 3,
    IMAGE_DEVICE = 4,
    IMAGE_WEBCAM = 5,
    IMAGE_PHONE = 6,
    IMAGE_MASS_STORAGE = 7,
    IMAGE_PRINTER = 8,
    IMAGE_BLUETOOTH = 9,
    IMAGE_KEYBOARD = 10,
    IMAGE_MOUSE = 11,
    IMAGE_COMMUNICATIONS = 12,
    IMAGE_AUDIO = 13,
    IMAGE_ROOT = 14,
    IMAGE_SMARTCARD = 15,
    IMAGE_COUNT = 16
};

// The embedded PNG resource of each image, by index.
const char* treeImageResource(int index);

// Connection state bits.
constexpr int CONNECTION_CONNECTED = 1;
constexpr int CONNECTION_CONNECTING = 4;
// Device state bit: in use by some client.
constexpr int DEVICE_IN_USE = 2;

// A server row as a connection snapshot shows it.
struct ConnectionRow {
    wxString label;
    int image = IMAGE_SERVER_DOWN;
    bool removeRow = false; // neither connecting nor connected
    bool removeDevices = false; // error or removed
};
ConnectionRow connectionRow(const ConnectionEvent& connection);

// The root's label with a status text from the discovery services.
wxString rootLabel(const wxString& statusText);

// Who uses a device elsewhere: the client id cut before its first " ("
// (a login followed by a full name shows the login), kept whole when it
// begins with " (".
wxString deviceUserText(const wxString& clientId);

// Where a device is used: the client's host name, else its IPv4 address
// when not all zero, else its IPv6 address.
wxString deviceHostText(const DeviceEvent& device);

// True when the device is bound to the connection this client holds.
bool isBoundHere(const DeviceEvent& device);

// The status part of a device row for a device in use, without looking at
// the state: by you, elsewhere (holder hidden) or by whom and where.
wxString inUseStatusText(const DeviceEvent& device);

// A device row as a device snapshot shows it (a row prefix for a serial
// port is added by the caller).
struct DeviceRow {
    wxString label; // name and status joined by a blank
    wxString status;
    bool bold = false;
    bool boundHere = false;
};
DeviceRow deviceRow(const DeviceEvent& device);

// The device's name: its nickname, or its product when it has none.
wxString deviceName(const DeviceEvent& device);

// The label of a row once a serial-port name is known for it: the port in
// parentheses, a blank, the name, a blank and the in-use status.
wxString comPortRowLabel(const wxString& portName, const DeviceEvent& device);

// The prefix a bound device's row keeps while a port name is known.
wxString comPortPrefix(const wxString& portName);

// The image of a new device row.
int chooseDeviceImage(const DeviceEvent& device);

} // namespace treerules
