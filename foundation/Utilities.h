#pragma once

#include <wx/string.h>

// The port that callers give for server hubs when a text names none.
constexpr int DEFAULT_HUB_PORT = 17602;

// The leading decimal number of the text as strtol reads it: leading white
// space, an optional sign, then digits up to the first other character; no
// digits give 0. The text is read as UTF-8.
long leadingNumber(const wxString& text);

// Splits "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address
// (two or more ":", always a host alone) into host and port. White space
// around the whole text is ignored; square brackets stay part of the host.
// Without a port the default is used. The port text is read as a decimal
// number the way strtol reads it (leading digits; none gives 0) and is not
// range-checked.
void splitHostPort(const wxString& text, wxString& host, int& port, int defaultPort);

// The host as the name resolver takes it: an IPv6 address in square
// brackets ("[::1]", as hub entries write it) loses the brackets; any other
// text is returned unchanged.
wxString hostForLookup(const wxString& host);

// True for a host that a hub entry may name: an IPv4 address, an IPv6
// address (in square brackets or bare, optionally with a "%" and a zone), or
// a host name: labels of 1 to 63 letters, digits, "-" and "_", not starting
// or ending with "-", joined by ".", with an optional final "." and 253
// characters at most. Anything else (blanks, punctuation, an empty label)
// could never be resolved.
bool isUsableHubHost(const wxString& host);

// True when the dotted version `version` (major.minor.patch) is older than
// `reference`. Minor is the text between the first and the last full stop,
// patch the text after the last; each part is read like strtol (no digits
// give 0). "2.4" therefore counts as 2.4.4 and "4" as 4.4.4.
bool isVersionOlder(const wxString& version, const wxString& reference);

// The text that names the local user to a server: "android" on Android;
// otherwise the display name, " (", the login name and ")". Under sudo both
// names are the invoking user's (SUDO_USER); otherwise they come from the
// user database entry of the real user id (the full-name field up to its
// first ","). Safe to call from several threads at once.
wxString getUserIdentity();

// True for an Ondrel address: 21 to 29 characters, no ":", no "." and
// exactly one "-". Nothing else about the characters is checked.
bool isOndrelAddress(const wxString& text);

// The MD5 digest of the text's UTF-8 bytes as 32 lower-case hexadecimal
// digits (the form in which a device password reaches a server).
wxString md5HexDigest(const wxString& text);
