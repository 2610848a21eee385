#include "server/modules/common/session_secret.h"

#include <openssl/evp.h>

#include "platform/toolbelt/secrets.h"

namespace qarv::modules {

std::string newSessionSecret() { return toolbelt::randomHex(16); }

std::string sessionSecretHash(std::string_view secret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(secret.data(), secret.size(), digest, &n, EVP_sha256(), nullptr) != 1) return {};
  return toolbelt::hexOf(digest, n);
}

}  // namespace qarv::modules
