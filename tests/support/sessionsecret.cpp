#include "tests/support/sessionsecret.h"

#include <mutex>

namespace qarv::test {

namespace {
std::mutex gMutex;
std::string gSecret;
}  // namespace

void setSessionSecret(const std::string& secret) {
  std::lock_guard lock(gMutex);
  gSecret = secret;
}

std::string sessionSecret() {
  std::lock_guard lock(gMutex);
  return gSecret;
}

}  // namespace qarv::test
