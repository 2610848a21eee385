#pragma once
// The online time of the status bar: days, hours, minutes and seconds, each followed by its unit
// text (language texts 22 to 25), nothing between a number and its unit.
#include <cstdint>
#include <string>

std::string formatDayHourMinute(std::uint32_t seconds);
std::string formatOnlineTime(std::uint32_t seconds);
