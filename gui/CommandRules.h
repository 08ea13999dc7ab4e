#pragma once

// Decisions of the desktop's device commands, message windows and password
// prompt that need no screen: plain functions, tested by tables.

#include <wx/string.h>

#include <cstdint>

namespace commandrules {

// The row image of a merged message: the error icon when the style has the
// error bit, else the warning icon for the warning bit, else the
// information icon.
enum MessageIcon { ICON_ERROR = 0, ICON_WARNING = 1, ICON_INFORMATION = 2 };
MessageIcon messageIcon(long style);

// How an ignore command asks: servers older than 3.6.7, and devices without
// a serial, can only ignore by vendor and product id (a yes/no question);
// otherwise the user also chooses whether the serial narrows it.
enum IgnoreQuestion { ASK_ALL_ONLY, ASK_ALL_OR_SERIAL };
IgnoreQuestion ignoreQuestion(const wxString& serverVersion, const wxString& deviceSerial);

// The server version as the dialogs compare it: "major.minor.revision".
wxString serverVersion(unsigned major, unsigned minor, unsigned revision);

// Whether a server of that version can hold a list of reverse clients.
bool supportsReverseClients(const wxString& serverVersion);

// Whether a server of that version takes a user name with a password.
bool takesUserName(const wxString& serverVersion);

// The text a password prompt returns after OK: the password alone for
// servers that take no user name, else the user name, one backslash and
// the password (the backslash is there even when both are empty).
wxString composePassword(bool withUserName, const wxString& userName, const wxString& password);

// Whether the saved-password list (pairs "device key,password" joined by
// ",") holds an entry for the device key. Only the key fields are compared,
// whole: a password or a longer key that contains the text is no match.
bool hasSavedPassword(const wxString& list, const wxString& deviceKey);

} // namespace commandrules
