#pragma once
// Operator passwords are stored encoded by their password algorithm: 0 the tool library's
// `encrypt` with the password key, 1 Base64, 2 MD5 as upper-case hex. The client encodes the
// same way (password form, lock screen), so stored texts are only ever compared, never decoded.

#include <string>
#include <string_view>

namespace admin {

// Longest encoded password (the client's buffers are 50 bytes).
inline constexpr size_t kPasswordChars = 50;

// The encoded text of `password` (up to its first zero byte, at most 50 characters); empty for
// an algorithm other than 0, 1 and 2.
std::string encodePassword(int algorithm, std::string_view password, unsigned short key);

// The password key of an operator's key text: its decimal value when that is a 16-bit number,
// else the installation's default key.
unsigned short passwordKeyOf(std::string_view keyText);

// Whether a login's password text opens an account stored as `stored`: the typed password
// encodes to it, or the text is the stored text itself (the client logs in again with the
// session password that the login reply gave it).
bool passwordAccepted(int algorithm, std::string_view keyText, std::string_view stored, std::string_view sent);

}  // namespace admin
