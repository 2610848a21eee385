#include "platform/toolbelt/secrets.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>

extern "C" int qarv_same_secret(const char* sent, const char* expected, size_t expected_length) {
  if (!sent || (!expected && expected_length)) return 0;
  return toolbelt::sameSecret(sent, std::string_view(expected ? expected : "", expected_length)) ? 1 : 0;
}

namespace toolbelt {

bool sameSecret(std::string_view sent, std::string_view expected) {
  // volatile: the compiler may not turn the loop into one that stops at the first difference.
  volatile unsigned diff = sent.size() != expected.size();
  for (size_t i = 0; i < expected.size(); ++i)
    diff = diff | (static_cast<unsigned char>(i < sent.size() ? sent[i] : 0) ^ static_cast<unsigned char>(expected[i]));
  return diff == 0;
}

std::string hexOf(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

std::string pushSecretOf(std::string_view sessionSecret) {
  static constexpr std::string_view kLabel = "qarv operator pushes";
  if (sessionSecret.empty()) return {};
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!HMAC(EVP_sha256(), sessionSecret.data(), static_cast<int>(sessionSecret.size()),
            reinterpret_cast<const unsigned char*>(kLabel.data()), kLabel.size(), mac, &n))
    return {};
  return hexOf(mac, n);
}

}  // namespace toolbelt
