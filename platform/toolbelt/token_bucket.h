#pragma once
// A bucket of tokens refilled with time up to a bound, on a steady clock given by its owner: a time
// earlier than the last one refills nothing and is not taken as the bucket's time.
#include <algorithm>
#include <cstdint>

namespace toolbelt {

struct TokenBucket {
  double tokens = 0;
  int64_t atMs = 0;
  void refill(int64_t nowMs, double perMs, double most) {
    if (nowMs > atMs) tokens = std::min(most, tokens + static_cast<double>(nowMs - atMs) * perMs);
    atMs = std::max(atMs, nowMs);
  }
};

}  // namespace toolbelt
