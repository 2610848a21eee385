#pragma once
// The date-time text of a login (status bar and context): the short date, a blank, the long time,
// written as the client's language writes them (Chinese for 2052, else the system's way, English
// where the system's is Chinese). Easy to get wrong: the text follows a language switch, so the
// moment is kept (PluginContext::LoginMoment) and written again.
#include <string>

class PluginContext;

std::string LoginTimeText();
std::string LoginTimeText(long long seconds);
// Keeps the moment of a login that happens now in the context and writes its loginTime.
void StampLoginTime(PluginContext& context);

class QDateTime;

// A date and time as the client's language writes it: short date, a blank, long time; the date
// alone when the time is exactly midnight.
std::string DateTimeToStr(const QDateTime& value);

// Seconds since 1970-01-01 UTC of a local date and time (daylight saving as the C library applies
// it); fractions of a second are dropped.
long long DateTimeToTime(const QDateTime& value);
