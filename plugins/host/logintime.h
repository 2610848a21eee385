#pragma once
// The date-time text of a login (status bar and context): the system's short date, a blank,
// the system's long time.
#include <string>

std::string LoginTimeText();

class QDateTime;

// A date and time as the system writes it: short date, a blank, long time; the date alone when
// the time is exactly midnight.
std::string DateTimeToStr(const QDateTime& value);

// Seconds since 1970-01-01 UTC of a local date and time (daylight saving as the C library applies
// it); fractions of a second are dropped.
long long DateTimeToTime(const QDateTime& value);
