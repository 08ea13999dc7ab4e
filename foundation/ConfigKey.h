#pragma once

#include <wx/string.h>

// The server part of a configuration key (auto-use rules, hook commands,
// saved device passwords) comes from text that a server sends. Escaped
// here, it can never act as a path or break the INI file: "%" becomes "%25",
// "/" "%2F", every control character "%" and two upper-case hexadecimal
// digits, and a blank at either end "%20". A name without any of these
// characters is returned unchanged, so keys stored before stay valid.
wxString escapeServerKeyPart(const wxString& name);
