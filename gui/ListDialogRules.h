#pragma once

// What the list dialogs (manual hubs, ignored devices, reverse clients) make
// of the texts they read and the values the user types: plain functions, so
// that tables test them without a screen.

#include <wx/string.h>

#include <vector>

namespace listrules {

// The port a typed manual hub gets when it names none.
constexpr int MANUAL_HUB_DEFAULT_PORT = 17602;
// The ports a typed reverse client gets when it names none.
constexpr int REVERSE_CLIENT_SECURE_PORT = 17599;
constexpr int REVERSE_CLIENT_PLAIN_PORT = 17600;

// The pieces of a stored comma-separated list, in order: an empty piece
// between two commas counts, trailing commas give nothing, an empty text
// gives no piece.
std::vector<wxString> splitList(const wxString& text);

// The leading decimal digits of a text as a number (0 when there are none;
// a number too large for an int reads as INT_MAX).
int leadingDigits(const wxString& text);

// A row of a manual hub or reverse client list, taken apart for its
// removal: host before the last ":", port the leading digits after it;
// without a ":" the whole row is the host and the port its leading digits.
void splitAtLastColon(const wxString& row, wxString& host, int& port);

// A value typed as a manual hub.
struct ManualHubEntry {
    bool ondrel = false; // an Ondrel address, taken whole
    wxString host;       // host and port otherwise
    int port = 0;
    wxString row;        // the text the list shows for it
};

// Reads a value typed as a manual hub: an Ondrel address, or host and port
// (the port defaults to 17602). The list is stored with "," between its
// entries, so a value holding "," is refused, and so is one that could never
// connect: a host that is neither an address nor a host name, a port
// outside 1 to 65535. Answers whether the value was accepted.
bool readManualHub(const wxString& value, ManualHubEntry& entry);

// Reads a value typed as a reverse client of a server: host and port, the
// port defaulting to 17599 on a secure server and 17600 on a plain one.
// Refused like a manual hub (the server keeps the same kind of list).
bool readReverseClient(const wxString& value, bool secure, wxString& host, int& port);

// One row of a server's ignore list.
struct IgnoreRow {
    wxString text;  // what the list shows: vendor id, product id, serial
    wxString entry; // the entry as the server sent it
};

// The rows of a server's ignore list ("vid/pid[/serial]" entries with ","
// between them; the ids hexadecimal). An entry with a vendor or product id
// that is missing or not hexadecimal gives no row.
std::vector<IgnoreRow> readIgnoreList(const wxString& text);

} // namespace listrules
