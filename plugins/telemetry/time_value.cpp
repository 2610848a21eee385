/*
 * Turns the local wall clock into seconds by writing it as text and reading that text back as GMT,
 * and cuts the time of day out of such a value. Both directions use the GMT conversion, so no zone
 * offset is applied: 14:30:05 local stays "14:30:05".
 */
#include "plugins/telemetry/time_value.h"

#include <cstdio>
#include <ctime>

#include "platform/toolbelt/timetext.h"

namespace qarv::telemetry {

namespace telemetry {

int nowAsTimeValue() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%u-%u-%u %u:%u:%u", static_cast<unsigned>(tm.tm_year + 1900),
                static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec));
  return static_cast<int>(gmt_string_to_datetime(text));
}

std::string timeOfDay(int seconds) {
  char text[32] = {0};
  // A full date and time takes 19 characters, with the hours starting at position 11.
  if (gmt_datetime_to_string(seconds, text) < 19) return "";
  return std::string(text + 11, 8);
}

}  // namespace telemetry

}  // namespace qarv::telemetry
