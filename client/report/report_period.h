#pragma once
// The period and the checks of a report run: the four report types' start and end, the weekday
// of a date text, the least collection interval for a custom period's length, and text lengths
// counted as the module's code page counts them.
#include <QDateTime>
#include <QString>
#include <ctime>
#include <string>

// 0 today, 1 this week (from Monday), 2 this month, 3 the operator's own period.
constexpr int kReportToday = 0;
constexpr int kReportWeek = 1;
constexpr int kReportMonth = 2;
constexpr int kReportCustom = 3;

// The weekday of "YYYY-MM-DD...", 0 Sunday to 6 Saturday.
int getDayOfWeek(const std::string& dateText);

// A date and time read as local time, in seconds since 1970.
int DateTimeToTime(const QDateTime& value);

// The start and end of report types 0 to 2 at the local time `now`: the start is midnight of today,
// of this week's Monday or of the month's first day by the calendar (daylight saving included).
void currentReportPeriod(int reportType, std::time_t now, int& startTime, int& endTime);

// The least sample time for a custom period of `span` seconds, with the number and the unit text id
// the message names; 0 when any interval goes.
int leastSampleTime(long long span, int& number, int& unitTextId);

// Bytes of a text in a double-byte code page: a character beyond ASCII counts two.
int codePageBytes(const QString& text);
