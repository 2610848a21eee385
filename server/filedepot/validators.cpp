#include "server/filedepot/validators.h"

#include <strings.h>

#include <cstdio>
#include <ctime>
#include <vector>

namespace filedepot {
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct EntityTag {
  bool weak = false;
  std::string_view opaque;  // with its quotes
};

// A list of entity-tags, or "*"; false when the text is neither (a malformed list matches nothing).
bool parseTags(std::string_view text, bool& any, std::vector<EntityTag>& tags) {
  text = trimmed(text);
  any = text == "*";
  if (any) return true;
  while (!text.empty()) {
    EntityTag tag;
    if (text.substr(0, 2) == "W/") tag.weak = true, text.remove_prefix(2);
    if (text.empty() || text.front() != '"') return false;
    const auto close = text.find('"', 1);
    if (close == std::string_view::npos) return false;
    tag.opaque = text.substr(0, close + 1);
    tags.push_back(tag);
    text = trimmed(text.substr(close + 1));
    if (text.empty()) break;
    if (text.front() != ',') return false;
    text = trimmed(text.substr(1));
  }
  return !tags.empty();
}

// Whether the header's list names the file (strong or weak comparison, RFC 9110 8.8.3.2); a file that
// exists matches "*".
bool matches(const char* header, const std::string& etag, bool strong) {
  bool any = false;
  std::vector<EntityTag> tags;
  if (!parseTags(header, any, tags)) return false;
  if (any) return true;
  for (const EntityTag& t : tags)
    if (t.opaque == etag && !(strong && t.weak)) return true;
  return false;
}

int monthOf(std::string_view m) {
  for (int i = 0; i < 12; ++i)
    if (m.size() == 3 && strncasecmp(m.data(), kMonths[i], 3) == 0) return i;
  return -1;
}

}  // namespace

std::string httpDate(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  struct tm tm {};
  if (!gmtime_r(&t, &tm)) return {};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

bool parseHttpDate(std::string_view text, std::int64_t& seconds) {
  const std::string s(trimmed(text));
  char day[16] = {}, month[4] = {}, zone[4] = {};
  int d = 0, y = 0, h = 0, mi = 0, sec = 0, n = 0;
  struct tm tm {};
  // IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT", asctime
  // "Sun Nov  6 08:49:37 1994".
  if (std::sscanf(s.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3[A-Z]%n", day, &d, month, &y, &h, &mi, &sec,
                  zone, &n) == 8 && static_cast<size_t>(n) == s.size()) {
  } else if (std::sscanf(s.c_str(), "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d %3[A-Z]%n", day, &d, month, &y, &h, &mi,
                         &sec, zone, &n) == 8 && static_cast<size_t>(n) == s.size()) {
    y += y < 70 ? 2000 : 1900;
  } else if (std::sscanf(s.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", day, month, &d, &h, &mi, &sec, &y,
                         &n) == 7 && static_cast<size_t>(n) == s.size()) {
    std::snprintf(zone, sizeof zone, "GMT");
  } else {
    return false;
  }
  const int m = monthOf(month);
  if (std::string_view(zone) != "GMT" || m < 0 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60 || y < 1900)
    return false;
  tm.tm_year = y - 1900, tm.tm_mon = m, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = sec;
  seconds = static_cast<std::int64_t>(timegm(&tm));
  return true;
}

FileValidators validatorsOf(const struct stat& st) {
  FileValidators v;
  const unsigned long long ns =
      static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<unsigned long long>(st.st_mtim.tv_nsec);
  char tag[80];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx\"", static_cast<unsigned long long>(st.st_size), ns,
                static_cast<unsigned long long>(st.st_ino));
  v.etag = tag;
  v.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  v.lastModified = httpDate(v.modified);
  return v;
}

Precondition preconditionOf(bool readOnly, const Conditions& c, const FileValidators& v) {
  std::int64_t date = 0;
  // 1 and 2: the file must be the one the client knows.
  if (c.ifMatch) {
    if (!matches(c.ifMatch, v.etag, true)) return Precondition::Failed;
  } else if (c.ifUnmodifiedSince && parseHttpDate(c.ifUnmodifiedSince, date) && v.modified > date) {
    return Precondition::Failed;
  }
  // 3 and 4: the client's copy is current.
  const Precondition current = readOnly ? Precondition::NotModified : Precondition::Failed;
  if (c.ifNoneMatch) {
    if (matches(c.ifNoneMatch, v.etag, false)) return current;
  } else if (readOnly && c.ifModifiedSince && parseHttpDate(c.ifModifiedSince, date) && v.modified <= date) {
    return Precondition::NotModified;
  }
  return Precondition::Serve;
}

bool ifRangeHolds(const char* ifRange, const FileValidators& v, std::int64_t now) {
  if (!ifRange) return true;
  const std::string_view text = trimmed(ifRange);
  if (!text.empty() && (text.front() == '"' || text.substr(0, 2) == "W/")) {
    bool any = false;
    std::vector<EntityTag> tags;
    return parseTags(text, any, tags) && !any && tags.size() == 1 && !tags[0].weak && tags[0].opaque == v.etag;
  }
  std::int64_t date = 0;
  return parseHttpDate(text, date) && date == v.modified && v.modified < now - 1;
}

}  // namespace filedepot
