#pragma once
// The intervals a device may hold, in seconds: the device detail form's ranges. The CWMP endpoint
// brings a new device's settings into them, so the system-parameter form takes no value outside.

namespace toolbelt {

inline constexpr int kInformIntervalMin = 90;
inline constexpr int kPollIntervalMin = 30;
inline constexpr int kDeviceIntervalMax = 65535;

// A new device's inform interval as the CWMP endpoint gives it: a setting outside the range (an older
// installation's 60 s) taken to its nearest end.
inline constexpr int informIntervalInRange(long long seconds) {
  return static_cast<int>(seconds < kInformIntervalMin   ? kInformIntervalMin
                          : seconds > kDeviceIntervalMax ? kDeviceIntervalMax
                                                         : seconds);
}

}  // namespace toolbelt
