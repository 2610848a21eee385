#pragma once
// Milliseconds of the steady clock, for deadlines and windows that must not move when the wall
// clock is set. Not a time of day: compare two of them, never store one.
#include <chrono>
#include <cstdint>

namespace toolbelt {

inline int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace toolbelt
