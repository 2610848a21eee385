#pragma once
// The intervals a device may hold, in seconds: the device detail form's ranges. The CWMP endpoint
// brings a new device's settings into them, so the system-parameter form takes no value outside.

namespace toolbelt {

inline constexpr int kInformIntervalMin = 90;
inline constexpr int kPollIntervalMin = 30;
inline constexpr int kDeviceIntervalMax = 65535;

}  // namespace toolbelt
