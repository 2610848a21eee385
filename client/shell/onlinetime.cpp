/*
 * Splits a second count by integer division; the longer text extends the shorter one.
 */
#include "client/shell/onlinetime.h"

#include "plugins/host/langtext.h"

std::string formatDayHourMinute(std::uint32_t seconds) {
  const std::uint32_t days = seconds / 86400;
  // 93784 seconds leave 7384 after one day: 2 hours, then 184 seconds, 3 minutes.
  const std::uint32_t hours = seconds % 86400 / 3600;
  const std::uint32_t minutes = seconds % 86400 % 3600 / 60;
  return std::to_string(days) + LoadLangString(22) + std::to_string(hours) + LoadLangString(23) +
         std::to_string(minutes) + LoadLangString(24);
}

std::string formatOnlineTime(std::uint32_t seconds) {
  return formatDayHourMinute(seconds) + std::to_string(seconds % 60) + LoadLangString(25);
}
