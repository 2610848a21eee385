#pragma once
// The three encodings of an operator's password, by password algorithm: 0 `encrypt` with the
// password key, 1 Base64, 2 MD5 as upper-case hex. The administration module stores and compares
// passwords in these forms and the client encodes what an operator types the same way (password
// change, lock screen), so both sides call this one definition.

#include <string>
#include <string_view>

namespace toolbelt {

// Longest encoded password (the clients' buffers are 50 bytes).
inline constexpr size_t kEncodedPasswordChars = 50;

// The encoded text of `password` (up to its first zero byte), at most 50 characters; empty for an
// algorithm other than 0, 1 and 2.
std::string encodePassword(int algorithm, std::string_view password, unsigned short key);

// The password key written in a key text: its decimal value when that is a 16-bit number, else
// the installation's default key.
unsigned short passwordKeyOf(std::string_view keyText);

}  // namespace toolbelt
