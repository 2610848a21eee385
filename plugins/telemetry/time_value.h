#pragma once
// Times as the telemetry module stores them: seconds since 1970 of the local clock.
#include <string>

namespace qarv::telemetry {

namespace telemetry {

// Now: the local clock written "%u-%u-%u %u:%u:%u" and read back into seconds.
int nowAsTimeValue();
// The time of day "hh:mm:ss" of a time value ("" when it has no calendar form).
std::string timeOfDay(int seconds);

}  // namespace telemetry

}  // namespace qarv::telemetry
