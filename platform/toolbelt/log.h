#pragma once
// Program log: one file per program in the log folder, entries with time, level and module tag.
// Levels are the syslog eight, 0 "EMERG" .. 7 "DEBUG". Thread-safe.
// Every entry is one line: control characters in what is logged (texts from outside included) are
// written escaped ("\n", "\r", "\x1b"). A file that reaches its size is moved to name.log.1 (the
// older ones to .2, .3, ...) and a new one begun.

#ifdef __cplusplus
extern "C" {
#endif

int init_logging(void);
// Folder of the log file; created when missing. Until it is set, entries go to standard error.
int set_logfile_path(const char* folder);
// Size at which the log file is moved aside (0: never) and how many older files are kept;
// 10 MiB and 5 unless set.
int set_log_rotation(long maxBytes, int kept);
// Entries of the tag above this level are dropped. A tag never set logs every level.
int set_log_level(const char* tag, int level);
int get_log_level(const char* tag);
// qarv_log(level, category, tag, format, ...): the entry is written when level <= the tag's level.
// The category is carried for the callers' form and not used for filtering.
void qarv_log(int level, int category, const char* tag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void qarv_vlog(int level, int category, const char* tag, const char* format, __builtin_va_list args);
void shutdown_logging(void);
// 1 when the log file cannot be written now: its last line was lost (said once on standard error, and
// the count of lost lines is written when the file takes lines again) or its disk has no room left.
int log_cannot_be_written(void);
// Path of the current log file ("" before set_logfile_path).
const char* get_logfile_name(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
#include <string_view>
namespace toolbelt {
// The text as the log writes it: controls (a line end too), DEL, C1, bidirectional controls and bytes
// that are not UTF-8 as \xNN ("\n" and "\r" for line ends), so that a text from outside cannot start a
// line of its own or turn the direction of what follows wherever it is shown.
std::string visibleText(std::string_view text);
}  // namespace toolbelt
#endif
