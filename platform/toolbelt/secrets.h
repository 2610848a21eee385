#pragma once
// Comparing a secret that a peer sent with the one expected, in a time that does not depend on where
// (or whether) they differ: a timing difference would let a peer guess the secret byte by byte.
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the zero-terminated text sent equals the expected bytes exactly, else 0. The time depends only on the
// expected length (and the sent text's length, which the peer knows); sent may be null (0).
int qarv_same_secret(const char* sent, const char* expected, size_t expected_length);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

namespace toolbelt {
// The same comparison of texts whole, a zero byte within them included.
bool sameSecret(std::string_view sent, std::string_view expected);
// Wipes a text that held a secret: its whole buffer, what a shorter value left behind in it included
// (a short value lives inside the string itself, a longer one in its heap block).
void wipeSecret(std::string& secret);
// Lower-case hex digits of the bytes.
std::string hexOf(const unsigned char* bytes, size_t n);
// Fills `bytes` with n bytes from the kernel's generator (getrandom): the one source of every secret
// token, nonce, salt and key. Cheap and safe from many threads at once, but a system call: make the
// bytes before taking a lock. false (nothing usable in `bytes`) when the kernel gives none; the
// caller then goes without the secret (no cookie, a failed login), never with a weaker one.
bool randomBytes(unsigned char* bytes, size_t n);
// n random bytes as 2n hex digits; empty when randomBytes fails.
std::string randomHex(size_t n);
// What an operator session's pushes open with: HMAC-SHA256 of a fixed label under the session's
// secret, as 64 hex digits; the server keeps only this, the client computes it from the secret it
// holds. It opens pushes and nothing else, and does not give the secret back. Empty for an empty
// secret.
std::string pushSecretOf(std::string_view sessionSecret);
}  // namespace toolbelt
#endif
