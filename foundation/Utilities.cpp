/*
 * Splits and checks host texts, compares versions, names the local user and makes MD5 digests.
 * Ports and version parts are all read through leadingNumber, so they share strtol's rules. A text
 * with a port must go through splitHostPort before isUsableHubHost, which refuses a host with the
 * port still attached. Splitting keeps square brackets, and hostForLookup takes them off for the
 * resolver. No function here keeps state between calls.
 */
#include "foundation/Utilities.h"

#include "foundation/PlatformDefaults.h"

#include <mbedtls/md5.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

bool isSplitSpace(wxUniChar c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Where long has 64 bits, 4294967376 would narrow to port 80 without the limits; here it becomes
// INT32_MAX.
int readPort(const wxString& text) {
    const long value = leadingNumber(text);
    // Out-of-range values saturate instead of wrapping into another port.
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(value);
}

struct VersionParts {
    long major, minor, patch;
};

VersionParts splitVersion(const wxString& v) {
    const size_t first = v.find('.');
    const size_t last = v.rfind('.');
    if (first == wxString::npos)
        return {leadingNumber(v), leadingNumber(v), leadingNumber(v)};
    const wxString patch = v.substr(last + 1);
    const wxString minor = first == last ? patch : v.substr(first + 1, last - first - 1);
    return {leadingNumber(v.substr(0, first)), leadingNumber(minor), leadingNumber(patch)};
}

} // namespace

void splitHostPort(const wxString& text, wxString& host, int& port, int defaultPort) {
    size_t begin = 0, end = text.length();
    while (begin < end && isSplitSpace(text[begin]))
        ++begin;
    while (end > begin && isSplitSpace(text[end - 1]))
        --end;
    // A copy, taken before host is written, so the caller may pass the same string as text and
    // host.
    const wxString s = text.substr(begin, end - begin);

    host = s;
    port = defaultPort;
    const size_t bracket = s.find(']');
    const size_t lastColon = s.rfind(':');
    // An IPv6 address has colons of its own, so only a colon behind the bracket starts a port:
    // "[::1]:80" gives "[::1]" and 80, while "[::1]" keeps the default.
    if (bracket != wxString::npos) {
        if (lastColon != wxString::npos && lastColon > bracket) {
            host = s.substr(0, lastColon);
            port = readPort(s.substr(lastColon + 1));
        }
        return;
    }
    // First and last colon must be the same one: "hub:7000" is split, "fe80::1" stays whole.
    // "hub:" gives port 0, not the default, because its port text is empty.
    if (lastColon != wxString::npos && s.find(':') == lastColon) {
        host = s.substr(0, lastColon);
        port = readPort(s.substr(lastColon + 1));
    }
}

wxString hostForLookup(const wxString& host) {
    if (host.length() >= 2 && host[0] == '[' && host.Last() == ']')
        return host.substr(1, host.length() - 2);
    return host;
}

namespace {

bool isHostNameChar(wxUniChar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isIPv6Address(const wxString& text) {
    // A zone ("%eth0") after the address names an interface.
    const wxString address = text.BeforeFirst('%');
    // BeforeFirst returns the whole text when there is no "%", so a shorter result means that a
    // zone follows. It is checked separately because inet_pton does not accept zones.
    if (address.length() < text.length()) {
        const wxString zone = text.substr(address.length() + 1);
        if (zone.empty())
            return false;
        for (wxUniChar c : zone)
            if (!isHostNameChar(c) && c != '.')
                return false;
    }
    in6_addr bytes{};
    return inet_pton(AF_INET6, address.utf8_str().data(), &bytes) == 1;
}

bool isHostName(const wxString& text) {
    wxString name = text;
    // Removes one final full stop only; "hub.." still ends in an empty label and is refused.
    if (name.EndsWith("."))
        name.RemoveLast();
    if (name.empty() || name.length() > 253)
        return false;
    size_t labelStart = 0;
    // Runs one step past the last character, so that the last label is checked like one followed
    // by a full stop.
    for (size_t i = 0; i <= name.length(); ++i) {
        if (i < name.length() && name[i] != '.') {
            if (!isHostNameChar(name[i]))
                return false;
            continue;
        }
        const size_t length = i - labelStart;
        // The empty-label test must come first: for a name starting with "." the index i - 1 would
        // lie before the text.
        if (length == 0 || length > 63 || name[labelStart] == '-' || name[i - 1] == '-')
            return false;
        labelStart = i + 1;
    }
    return true;
}

} // namespace

bool isUsableHubHost(const wxString& host) {
    if (host.length() >= 2 && host[0] == '[' && host.Last() == ']')
        return isIPv6Address(host.substr(1, host.length() - 2));
    in_addr v4{};
    if (inet_pton(AF_INET, host.utf8_str().data(), &v4) == 1)
        return true;
    // A host name cannot contain a colon, so such a text is either a bare IPv6 address or
    // unusable.
    if (host.find(':') != wxString::npos)
        return isIPv6Address(host);
    return isHostName(host);
}

// Compares numbers, not characters: "4.10.0" is newer than "4.9.9" because 10 exceeds 9, and the
// patch is not consulted. Equal versions give false.
bool isVersionOlder(const wxString& version, const wxString& reference) {
    const VersionParts a = splitVersion(version);
    const VersionParts b = splitVersion(reference);
    if (a.major != b.major)
        return a.major < b.major;
    if (a.minor != b.minor)
        return a.minor < b.minor;
    return a.patch < b.patch;
}

wxString getUserIdentity() {
    if (PlatformDefaults::isAndroid)
        return "android";

    wxString displayName, loginName;
    // Under sudo the real user id is normally root's, so the variable is tried before the user
    // database. An empty value counts as unset.
    const char* sudoUser = std::getenv("SUDO_USER");
    if (sudoUser && *sudoUser) {
        displayName = loginName = wxString::FromUTF8(sudoUser);
    } else {
        // getpwuid_r, not getpwuid: logins on several connections may ask at
        // the same time.
        long bufSize = sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf gives -1 when the system names no size; the loop below enlarges the buffer if
        // this guess is too small.
        if (bufSize <= 0)
            bufSize = 16384;
        std::vector<char> buf(static_cast<size_t>(bufSize));
        struct passwd entry;
        struct passwd* found = nullptr;
        int rc;
        // ERANGE means the buffer was too small, so it is doubled and the lookup repeated. From
        // 16384 bytes, six doublings reach the 1 MiB limit, where the retries end.
        while ((rc = getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found)) == ERANGE &&
               buf.size() < (1u << 20))
            buf.resize(buf.size() * 2);
        if (rc == 0 && found) {
            // The entry's strings lie in buf, so they are converted while it still exists.
            wxString gecos = wxString::FromUTF8(found->pw_gecos ? found->pw_gecos : "");
            displayName = gecos.BeforeFirst(',');
            loginName = wxString::FromUTF8(found->pw_name ? found->pw_name : "");
        }
    }
    // If the lookup found no entry, both names are empty and the result is " ()".
    return displayName + " (" + loginName + ")";
}

bool isOndrelAddress(const wxString& text) {
    const size_t len = text.length();
    if (len < 21 || len > 29)
        return false;
    if (text.find(':') != wxString::npos)
        return false;
    if (text.find('.') != wxString::npos)
        return false;
    return text.Freq('-') == 1;
}

wxString md5HexDigest(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    unsigned char digest[16];
    mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.length(), digest);
    static const char hex[] = "0123456789abcdef";
    wxString out;
    for (unsigned char b : digest) {
        // High half first: byte 0x3F becomes "3", then "f".
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

// Trailing text is ignored and not reported, and strtol limits a number too large for long to
// LONG_MAX or LONG_MIN.
long leadingNumber(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::strtol(utf8.data(), nullptr, 10);
}
