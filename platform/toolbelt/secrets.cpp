#include "platform/toolbelt/secrets.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <errno.h>
#include <string.h>
#include <sys/random.h>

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

bool randomBytes(unsigned char* bytes, size_t n) {
  size_t got = 0;
  while (got < n) {
    // Flags 0: blocks only until the kernel's pool is first seeded after boot, never later.
    ssize_t r = getrandom(bytes + got, n - got, 0);
    if (r > 0)
      got += static_cast<size_t>(r);
    else if (r < 0 && errno != EINTR)
      break;
  }
  if (got == n) return true;
  explicit_bzero(bytes, n);
  return false;
}

void wipeSecret(std::string& secret) { explicit_bzero(secret.data(), secret.capacity()); }

std::string randomHex(size_t n) {
  unsigned char bytes[64];
  std::string out;
  while (n > 0) {
    const size_t part = n < sizeof bytes ? n : sizeof bytes;
    if (!randomBytes(bytes, part)) return {};
    out += hexOf(bytes, part);
    n -= part;
  }
  explicit_bzero(bytes, sizeof bytes);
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
