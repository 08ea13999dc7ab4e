#pragma once
// The administration blobs the dialog exchanges with its server besides the
// package: remote-execution requests and replies (a StringTriple each) and
// the password change, each enciphered on its own under the key formed from
// the administrator password (see AdminKey).
#include "admin/StringTriple.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A request: the three strings as they are, enciphered under the password's
// key. False (out untouched) when the password gives no key.
bool encipherRemoteExecRequest(const std::string& utf8Password, const StringTriple& request,
                               std::vector<uint8_t>& out);

// A reply deciphered under the password's key and parsed. False when the
// password gives no key or the plaintext holds no triple (shorter than its
// 12-byte head, or lengths that pass its end).
bool decipherRemoteExecReply(const std::string& utf8Password, const uint8_t* data, size_t size,
                             StringTriple& reply);

// The plaintext of a password change: the new password's bytes (zero bytes
// from its first zero byte on) and one zero byte more.
std::vector<uint8_t> passwordChangePlaintext(const std::string& newPassword);

// The password change enciphered under the current (old) password's key.
// False (out untouched) when the old password gives no key.
bool encipherPasswordChange(const std::string& oldUtf8Password, const std::string& newPassword,
                            std::vector<uint8_t>& out);
