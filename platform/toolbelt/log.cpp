#include "platform/toolbelt/log.h"

#include "platform/toolbelt/utf8text.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace {

const char* const kLevelNames[] = {"EMERG", "ALERT", "CRIT", "ERR", "WARNING", "NOTICE", "INFO", "DEBUG"};

struct Logger {
  std::mutex mu;
  std::map<std::string, int> levels;
  std::string path;
  FILE* file = nullptr;
  long maxBytes = 10L * 1024 * 1024;
  int kept = 5;
  long lost = 0;  // lines the file did not take since it last took one
  bool failing = false;
};

Logger& logger() {
  static Logger* l = new Logger;  // never destroyed: threads may still log during exit
  return *l;
}

bool makeDirs(const std::string& dir) {
  std::string cur;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (i < dir.size()) cur += dir[i];
  }
  return true;
}

// Characters that move the cursor or turn the direction of what follows in whoever reads the log: the
// C1 controls and the bidirectional marks, embeddings, overrides and isolates, and the line separators.
bool unsafeCodePoint(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

void appendEscaped(std::string& out, unsigned char c) {
  char hex[5];
  snprintf(hex, sizeof hex, "\\x%02x", c);
  out += hex;
}

// Control characters of the text in a visible form, so that a text from outside (a path, a name, a
// header) cannot start a line of its own in the log, move the cursor of whoever reads it or turn the
// direction of the rest of the line: C0, DEL, C1 (as a byte or as a character), bidirectional controls
// and bytes that are not UTF-8 come as \xNN, each byte. Line ends at the very end (libmicrohttpd's
// messages carry one) are dropped.
std::string visibleOf(const char* text, size_t n) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if ((c < 0x20 && c != '\t') || c == 0x7f) appendEscaped(out, c);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t len = toolbelt::utf8Decode(std::string_view(text + i, n - i), cp);
    if (len == 0) {
      appendEscaped(out, c);
      ++i;
      continue;
    }
    for (size_t k = 0; k < len; ++k) {
      if (unsafeCodePoint(cp)) appendEscaped(out, bytes[i + k]);
      else out += static_cast<char>(bytes[i + k]);
    }
    i += len;
  }
  return out;
}

std::string visible(const char* text) {
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  return visibleOf(text, n);
}

// A full log file is moved aside (name.log.1, the older ones one further, the oldest dropped) and a
// new one begun. Called with the lock held.
void rotateIfFull(Logger& l) {
  if (!l.file || l.maxBytes <= 0) return;
  long size = ftell(l.file);
  if (size < l.maxBytes) return;
  fclose(l.file);
  l.file = nullptr;
  for (int i = l.kept - 1; i >= 1; --i)
    rename((l.path + "." + std::to_string(i)).c_str(), (l.path + "." + std::to_string(i + 1)).c_str());
  if (l.kept >= 1)
    rename(l.path.c_str(), (l.path + ".1").c_str());
  else
    remove(l.path.c_str());
  l.file = fopen(l.path.c_str(), "a");
}

}  // namespace

extern "C" {

int init_logging(void) {
  logger();
  return 1;
}

int set_logfile_path(const char* folder) {
  if (!folder || !*folder) return 0;
  Logger& l = logger();
  std::lock_guard<std::mutex> g(l.mu);
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!makeDirs(dir)) return 0;
  std::string path = dir + "/" + program_invocation_short_name + ".log";
  FILE* f = fopen(path.c_str(), "a");
  if (!f) return 0;
  if (l.file) fclose(l.file);
  l.file = f;
  l.path = path;
  return 1;
}

int set_log_rotation(long maxBytes, int kept) {
  Logger& l = logger();
  std::lock_guard<std::mutex> g(l.mu);
  l.maxBytes = maxBytes;
  l.kept = kept < 0 ? 0 : kept;
  return 1;
}

int set_log_level(const char* tag, int level) {
  if (!tag) return 0;
  Logger& l = logger();
  std::lock_guard<std::mutex> g(l.mu);
  l.levels[tag] = level;
  return 1;
}

int get_log_level(const char* tag) {
  Logger& l = logger();
  std::lock_guard<std::mutex> g(l.mu);
  auto it = l.levels.find(tag ? tag : "");
  return it == l.levels.end() ? 7 : it->second;
}

void qarv_vlog(int level, int /*category*/, const char* tag, const char* format, va_list args) {
  if (!format) return;
  if (!tag) tag = "";
  char text[8192];
  vsnprintf(text, sizeof text, format, args);
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tmv;
  localtime_r(&tv.tv_sec, &tmv);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
  const char* lname = (level >= 0 && level <= 7) ? kLevelNames[level] : "LOG";

  Logger& l = logger();
  std::lock_guard<std::mutex> g(l.mu);
  auto it = l.levels.find(tag);
  int allowed = it == l.levels.end() ? 7 : it->second;
  if (level > allowed) return;
  FILE* out = l.file ? l.file : stderr;
  if (l.file && l.failing) {
    // The file may take lines again: it says first how many it lost, on a line of its own after what
    // a failed write may have left of a line.
    clearerr(l.file);
    if (fprintf(l.file, "\n%s.%03ld WARNING [log] %ld log line(s) lost while the log file could not be written\n",
                stamp, static_cast<long>(tv.tv_usec / 1000), l.lost) >= 0 &&
        fflush(l.file) == 0) {
      fprintf(stderr, "log file %s is written again after %ld lost line(s)\n", l.path.c_str(), l.lost);
      l.failing = false;
      l.lost = 0;
    }
  }
  const bool written = fprintf(out, "%s.%03ld %s [%s] %s\n", stamp, static_cast<long>(tv.tv_usec / 1000), lname,
                               visible(tag).c_str(), visible(text).c_str()) >= 0 &&
                       fflush(out) == 0 && !ferror(out);
  if (!written && l.file) {
    const int error = errno;
    clearerr(l.file);
    ++l.lost;
    // Said once, where whoever watches the program sees it; the line itself goes there too.
    if (!l.failing)
      fprintf(stderr, "log file %s cannot be written (%s): log lines are lost until it can; this one: %s [%s] %s\n",
              l.path.c_str(), strerror(error), lname, visible(tag).c_str(), visible(text).c_str());
    l.failing = true;
    return;
  }
  rotateIfFull(l);
}

int log_cannot_be_written(void) {
  Logger& l = logger();
  std::string path;
  {
    std::lock_guard<std::mutex> g(l.mu);
    if (l.failing) return 1;
    path = l.path;
  }
  if (path.empty()) return 0;
  // The disk may be full for every program that writes beside this one, though this one wrote last.
  struct statvfs fs;
  if (statvfs(path.c_str(), &fs) != 0) return 0;
  return fs.f_bfree == 0 || fs.f_ffree == 0 || (fs.f_bavail == 0 && geteuid() != 0) ? 1 : 0;
}

void qarv_log(int level, int category, const char* tag, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  qarv_vlog(level, category, tag, format, ap);
  va_end(ap);
}

void shutdown_logging(void) {
  Logger& l = logger();
  std::lock_guard<std::mutex> g(l.mu);
  if (l.file) fclose(l.file);
  l.file = nullptr;
  l.path.clear();
}

const char* get_logfile_name(void) {
  Logger& l = logger();
  std::lock_guard<std::mutex> g(l.mu);
  static thread_local std::string copy;
  copy = l.path;
  return copy.c_str();
}

}  // extern "C"

std::string toolbelt::visibleText(std::string_view text) { return visibleOf(text.data(), text.size()); }
