/*
 * Keeps one secret for the process under a mutex and an optional one per thread, which wins even
 * when empty.
 */
#include "tests/support/sessionsecret.h"

#include <mutex>
#include <optional>

namespace qarv::test {

namespace {
std::mutex gMutex;
std::string gSecret;
thread_local std::optional<std::string> tSecret;
}  // namespace

void setSessionSecret(const std::string& secret) {
  std::lock_guard lock(gMutex);
  gSecret = secret;
}

std::string sessionSecret() {
  if (tSecret) return *tSecret;
  std::lock_guard lock(gMutex);
  return gSecret;
}

ThreadSessionSecret::ThreadSessionSecret(const std::string& secret) { tSecret = secret; }
// Clears the slot without restoring an earlier value, so nested objects do not stack.
ThreadSessionSecret::~ThreadSessionSecret() { tSecret.reset(); }

}  // namespace qarv::test
