#include "platform/toolbelt/passwordencode.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/toolbelt/base64.h"
#include "platform/toolbelt/encrypt.h"
#include "platform/toolbelt/md5.h"

namespace toolbelt {

std::string encodePassword(int algorithm, std::string_view password, unsigned short key) {
  std::string plain(password.substr(0, password.find('\0')));
  char out[kEncodedPasswordChars + 1] = {};
  switch (algorithm) {
    case 0:
      encrypt(plain.data(), static_cast<int>(plain.size()), key, out, static_cast<int>(sizeof out));
      break;
    case 1:
      base64_encode_string(plain.c_str(), out);
      break;
    case 2: {
      MD5Context ctx;
      unsigned char digest[16];
      MD5Init(&ctx);
      MD5Update(&ctx, plain.data(), static_cast<unsigned>(plain.size()));
      MD5Final(digest, &ctx);
      for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02X", digest[i]);
      break;
    }
    default:
      break;
  }
  return std::string(out, strnlen(out, kEncodedPasswordChars));
}

unsigned short passwordKeyOf(std::string_view keyText) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(keyText.data(), keyText.data() + keyText.size(), value);
  if (ec != std::errc() || end != keyText.data() + keyText.size() || keyText.empty() || value > 65535)
    return TOOLBELT_DEFAULT_PASSWORD_KEY;
  return static_cast<unsigned short>(value);
}

}  // namespace toolbelt
