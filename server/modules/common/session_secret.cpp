#include "server/modules/common/session_secret.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/toolbelt/passwordstore.h"

namespace qarv::modules {

namespace {

std::string hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string newSessionSecret() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return hex(bytes, sizeof bytes);
}

std::string sessionSecretHash(std::string_view secret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(secret.data(), secret.size(), digest, &n, EVP_sha256(), nullptr) != 1) return {};
  return hex(digest, n);
}

std::string protectSessionSecret(std::string_view secret) {
  char out[PASSWORD_STORED_SIZE] = {};
  const std::string plain(secret);
  if (plain.empty() || password_to_stored(plain.c_str(), out, sizeof out) < 0) return {};
  return out;
}

std::string sessionSecretOf(std::string_view pushSecret) {
  if (pushSecret.empty() || !toolbelt::isProtectedStored(pushSecret)) return {};
  return toolbelt::passwordFromStored(pushSecret);
}

}  // namespace qarv::modules
