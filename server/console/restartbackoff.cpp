#include "server/console/restartbackoff.h"

std::int64_t RestartBackoff::delayAfterExit(std::int64_t startedMs, std::int64_t nowMs) {
  if (nowMs - startedMs >= policy_.stableMs) quickExits_ = 0;
  ++quickExits_;
  if (quickExits_ == 1) return 0;
  std::int64_t delay = policy_.firstDelayMs;
  for (int i = 2; i < quickExits_ && delay < policy_.maxDelayMs; ++i) delay *= 2;
  return delay < policy_.maxDelayMs ? delay : policy_.maxDelayMs;
}
