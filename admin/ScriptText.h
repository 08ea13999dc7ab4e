#pragma once
// Texts between an administration script and the toolkit, and the plain
// string helpers that scripts call. Script strings are byte strings: what
// goes into the toolkit is read as UTF-8 (up to the first zero byte), what
// comes back to the script is in the locale's encoding.
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Strict UTF-8: shortest forms only, no surrogate halves, nothing above
// U+10FFFF.
bool isStrictUtf8(const char* data, size_t size);

// The bytes as text when they are strict UTF-8 (zero bytes included), or the
// empty text.
wxString decodeStrictUtf8(const char* data, size_t size);

// About what a toolkit string holds in memory: its wide characters and the
// narrow copy the toolkit may keep beside them.
size_t wxStringBytes(const wxString& s);

// A script string going into the toolkit: its bytes up to the first zero
// byte read as UTF-8; the empty text when they are not valid UTF-8.
wxString fromScriptText(const std::string& s);

// A text going to the script in the locale's encoding; the empty string when
// it cannot be encoded.
std::string toLocaleText(const wxString& s);
// A script string read in the locale's encoding; the empty text when it
// cannot be decoded.
wxString fromLocaleText(const std::string& s);

// The bytes from start, at most length of them; both numbers are taken as
// unsigned sizes (a negative length reaches to the end). A start beyond the
// end throws std::out_of_range.
std::string subStr(const std::string& s, int start, int length);

// White space removed at the right end, then at the left end, then every
// carriage return and every line feed (inner blanks stay).
std::string removeCRLFAndTrim(const std::string& s);

// Decodes pairs of hexadecimal digits (either letter case) into bytes; a
// trailing unpaired character is ignored. False, with out empty, when a pair
// holds anything but a hexadecimal digit.
bool decodeHexText(const std::string& hex, std::vector<uint8_t>& out);

// Every byte as two backslashes, a lower-case x and two lower-case
// hexadecimal digits.
std::string escapeBytes(const char* data, size_t size);
