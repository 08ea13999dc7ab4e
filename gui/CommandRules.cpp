/*
 * Stateless rules that work on their arguments alone. Server versions travel as text:
 * serverVersion builds it and the rules that depend on a version hand it to isVersionOlder.
 */
#include "gui/CommandRules.h"

#include "foundation/Utilities.h"

#include <wx/arrstr.h>
#include <wx/defs.h>

namespace commandrules {

MessageIcon messageIcon(long style) {
    if (style & wxICON_ERROR)
        return ICON_ERROR;
    if (style & wxICON_WARNING)
        return ICON_WARNING;
    // A question icon or no icon at all ends here too.
    return ICON_INFORMATION;
}

IgnoreQuestion ignoreQuestion(const wxString& serverVersion, const wxString& deviceSerial) {
    if (isVersionOlder(serverVersion, "3.6.7") || deviceSerial.empty())
        return ASK_ALL_ONLY;
    return ASK_ALL_OR_SERIAL;
}

wxString serverVersion(unsigned major, unsigned minor, unsigned revision) {
    return wxString::Format("%u.%u.%u", major, minor, revision);
}

bool supportsReverseClients(const wxString& serverVersion) {
    return !isVersionOlder(serverVersion, "2.4.5");
}

bool takesUserName(const wxString& serverVersion) {
    return !isVersionOlder(serverVersion, "4.1.9");
}

wxString composePassword(bool withUserName, const wxString& userName, const wxString& password) {
    if (!withUserName)
        return password;
    // The literal is a single backslash: "op" and "pw" give op\pw.
    return userName + "\\" + password;
}

bool hasSavedPassword(const wxString& list, const wxString& deviceKey) {
    if (list.empty() || deviceKey.empty())
        return false;
    // Read as the core reads it: pieces two at a time, the first of each
    // pair the device key; a lone last piece is no entry.
    const wxArrayString pieces = wxSplit(list, ',', '\0');
    // Testing i + 1 leaves out a lone last piece: in "a,x,b" only "a" is a key. The '\0' passed to
    // wxSplit turns escaping off, so a backslash inside a password stays an ordinary character.
    // Keys match regardless of case.
    for (size_t i = 0; i + 1 < pieces.size(); i += 2)
        if (pieces[i].CmpNoCase(deviceKey) == 0)
            return true;
    return false;
}

} // namespace commandrules
