#include "platform/toolbelt/encrypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "platform/toolbelt/base64.h"

namespace {
constexpr int kRounds = 10000;
constexpr char kSaltLabel[] = "qarv-password-0:";
}  // namespace

extern "C" int encrypt(const char* text, int length, unsigned short key, char* out, int outSize) {
  if (!out || outSize <= 0) return -1;
  out[0] = '\0';
  if (length < 0 || (!text && length > 0)) return -1;
  unsigned char salt[sizeof kSaltLabel - 1 + 2];
  memcpy(salt, kSaltLabel, sizeof kSaltLabel - 1);
  salt[sizeof salt - 2] = static_cast<unsigned char>(key >> 8);
  salt[sizeof salt - 1] = static_cast<unsigned char>(key & 0xFF);
  unsigned char digest[32];
  if (PKCS5_PBKDF2_HMAC(text ? text : "", length, salt, sizeof salt, kRounds, EVP_sha256(), sizeof digest,
                        digest) != 1) {
    return -1;
  }
  char encoded[64];
  int n = base64_encode_bounded(digest, sizeof digest, encoded, sizeof encoded);
  OPENSSL_cleanse(digest, sizeof digest);
  if (n < 0) return -1;
  if (n > outSize - 1) n = outSize - 1;
  memcpy(out, encoded, static_cast<size_t>(n));
  out[n] = '\0';
  return n;
}
