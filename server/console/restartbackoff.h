#pragma once
// The delay before a watchdog restart. A child that exits once is started again at once; one
// that keeps exiting soon after each start waits longer every time (doubling up to a ceiling),
// so that a program that cannot run does not spin. A child that ran for the stable time before
// it exited counts as a first exit again.
#include <cstdint>

class RestartBackoff {
 public:
  struct Policy {
    std::int64_t firstDelayMs = 1000;   // delay after the second quick exit in a row
    std::int64_t maxDelayMs = 60000;
    std::int64_t stableMs = 60000;      // a run this long resets the count
  };

  RestartBackoff() = default;
  explicit RestartBackoff(Policy policy) : policy_(policy) {}

  // The child started at `startedMs` has been found ended at `nowMs`: the delay before its
  // next start.
  std::int64_t delayAfterExit(std::int64_t startedMs, std::int64_t nowMs);
  // Exits in a row so far (1 after the first).
  int quickExits() const { return quickExits_; }
  void reset() { quickExits_ = 0; }
  const Policy& policy() const { return policy_; }
  void setPolicy(Policy policy) { policy_ = policy; }

 private:
  Policy policy_;
  int quickExits_ = 0;
};
