/*
 * Parses the texts behind the list dialogs: stored lists, typed host and port values, and
 * displayed rows that must be taken apart again. splitList is the base for whole lists, and
 * readIgnoreList cuts its pieces further at each slash. The readers of typed values refuse a comma
 * before anything else, because splitList would later break such a value in two. Nothing is kept
 * between calls; results go back by return value or through reference parameters.
 */
#include "gui/ListDialogRules.h"

#include "foundation/Utilities.h"

#include <climits>

namespace listrules {

namespace {

bool isDecimalDigit(wxUniChar c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(wxUniChar c) {
    return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A whole field of hexadecimal digits that fits 32 bits.
bool readHexField(const wxString& field, unsigned long& value) {
    // Eight hexadecimal digits are exactly 32 bits. The limit counts characters, so a longer field
    // is refused even if it starts with zeros.
    if (field.empty() || field.length() > 8)
        return false;
    value = 0;
    for (wxUniChar c : field) {
        if (!isHexDigit(c))
            return false;
        // Lower-case letters lie above upper-case ones in code order, so one comparison tells them
        // apart once isHexDigit has passed: 'f' and 'F' both give 5 + 10 = 15.
        const int digit = isDecimalDigit(c) ? int(c - '0') : (c >= 'a' ? int(c - 'a') : int(c - 'A')) + 10;
        value = value * 16 + unsigned(digit);
    }
    return true;
}

bool usableHostPort(const wxString& host, int port) {
    return !host.empty() && port >= 1 && port <= 65535;
}

} // namespace

std::vector<wxString> splitList(const wxString& text) {
    std::vector<wxString> pieces;
    size_t start = 0;
    // The start may equal the length, which yields one last empty piece: "a,,b," is cut into "a",
    // "", "b" and "".
    while (start <= text.length()) {
        const size_t comma = text.find(',', start);
        if (comma == wxString::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    // Drops only the empty pieces at the end, so "a,,b," keeps its middle gap, and an empty text,
    // cut into one empty piece, ends up with none.
    while (!pieces.empty() && pieces.back().empty())
        pieces.pop_back();
    return pieces;
}

int leadingDigits(const wxString& text) {
    long long value = 0;
    for (wxUniChar c : text) {
        if (!isDecimalDigit(c))
            break;
        value = value * 10 + (c - '0');
        // Checked after each digit, so the value never grows far enough to overflow the long long.
        if (value > INT_MAX)
            return INT_MAX;
    }
    return int(value);
}

void splitAtLastColon(const wxString& row, wxString& host, int& port) {
    // Searching from the end keeps earlier colons in the host: "a:b:17600" gives host "a:b" and
    // port 17600.
    const size_t colon = row.rfind(':');
    if (colon == wxString::npos) {
        host = row;
        port = leadingDigits(row);
        return;
    }
    host = row.substr(0, colon);
    port = leadingDigits(row.substr(colon + 1));
}

bool readManualHub(const wxString& value, ManualHubEntry& entry) {
    // Clears what an earlier call left. After a refusal host and port may still be filled, so the
    // entry counts only when the answer is true.
    entry = ManualHubEntry();
    if (value.find(',') != wxString::npos)
        return false;
    if (isOndrelAddress(value)) {
        // Host and port keep their defaults here, so a caller has to look at this flag before
        // using them.
        entry.ondrel = true;
        entry.row = value;
        return true;
    }
    splitHostPort(value, entry.host, entry.port, MANUAL_HUB_DEFAULT_PORT);
    if (!usableHostPort(entry.host, entry.port) || !isUsableHubHost(entry.host))
        return false;
    entry.row = wxString::Format("%s:%d", entry.host, entry.port);
    return true;
}

bool readReverseClient(const wxString& value, bool secure, wxString& host, int& port) {
    if (value.find(',') != wxString::npos)
        return false;
    // Both outputs are written before they are checked, so they can hold a refused value when the
    // answer is false.
    splitHostPort(value, host, port, secure ? REVERSE_CLIENT_SECURE_PORT : REVERSE_CLIENT_PLAIN_PORT);
    return usableHostPort(host, port);
}

std::vector<IgnoreRow> readIgnoreList(const wxString& text) {
    std::vector<IgnoreRow> rows;
    for (const wxString& entry : splitList(text)) {
        std::vector<wxString> fields;
        size_t start = 0;
        for (;;) {
            const size_t slash = entry.find('/', start);
            fields.push_back(entry.substr(start, slash == wxString::npos ? wxString::npos : slash - start));
            if (slash == wxString::npos)
                break;
            // Every slash opens another field, even an empty one: "1a2b/3c4d/" gives three fields,
            // the last an empty serial.
            start = slash + 1;
        }
        unsigned long vendor = 0, product = 0;
        if (fields.size() < 2 || !readHexField(fields[0], vendor) || !readHexField(fields[1], product))
            continue;
        const wxString serial = fields.size() > 2 ? fields[2] : wxString();
        IgnoreRow row;
        // Ids are padded to at least four digits, so "5ac" shows as 0x05ac. This text therefore
        // differs from the received one, which is kept beside it in row.entry.
        row.text = wxString::Format("0x%04lx       0x%04lx       ", vendor, product) + serial;
        row.entry = entry;
        rows.push_back(row);
    }
    return rows;
}

} // namespace listrules
