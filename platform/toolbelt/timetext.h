#pragma once
// Date-and-time texts of times in seconds since 1970-01-01 00:00:00 UTC.
//
// The text is the local calendar time of the machine, "YYYY-MM-DD hh:mm:ss" (19 characters).
// Local, whatever the "gmt" of the names says: the telemetry tables are named after the local
// month, and the monitor schedule turns its local clock text back into the current time, so
// both directions must use the same zone to agree with time().

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the text and a zero into out (at least 20 bytes); returns 19. For a time outside the
// years 0..9999 or without a local calendar form, writes the empty text and returns 0.
int gmt_datetime_to_string(int64_t seconds, char* out);
// The same with the size of out; a size below 20 gives the empty text (if size > 0) and 0.
int gmt_datetime_format(int64_t seconds, char* out, size_t size);

// Value returned by gmt_string_to_datetime for text that is no date and time. It is also the
// "no time" of the callers' records, so a bad text never becomes a random moment.
#define GMT_DATETIME_INVALID ((int64_t)0)

// Reads local "Y-M-D h:m:s" (numbers with or without leading zeros, as "2013-1-5 8:3:9"; blanks
// around the text allowed) back into seconds; daylight saving as the C library applies it. Any
// other text, or a field out of range (month 13, 31 April, 24 o'clock, year outside 1..9999),
// gives GMT_DATETIME_INVALID.
int64_t gmt_string_to_datetime(const char* text);
// The same with a separate verdict: 1 and the seconds in *seconds, or 0 and *seconds untouched.
int gmt_parse_datetime(const char* text, int64_t* seconds);

// Local calendar fields of a time (C library struct tm: years since 1900, months from 0).
// Returns 1, or 0 with *out zero-filled when the time has no local calendar form.
int toolbelt_localtime(int64_t seconds, struct tm* out);

#ifdef __cplusplus
}

// The form the server modules call, localtime_s(seconds, record), returning 0 on success. glibc
// has no C11 localtime_s (and C11's takes a pointer first, MSVC's the record first), so this
// C++ overload cannot meet either: a call with a time value and a record pointer picks it.
inline int localtime_s(int64_t seconds, struct tm* out) { return toolbelt_localtime(seconds, out) ? 0 : 22; }
#endif
