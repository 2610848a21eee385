#include "server/modules/provision/backup_task_filter.h"

#include <cctype>
#include <cstdint>

#include "server/modules/common/text_case.h"

namespace provision {
namespace {

using qarv::modules::equalsNoCase;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Consumes `word` (any letter case) at the front of `s`.
bool takeWord(std::string_view& s, std::string_view word) {
  if (s.size() < word.size() || !equalsNoCase(s.substr(0, word.size()), word)) return false;
  s.remove_prefix(word.size());
  return true;
}

size_t skipBlanks(std::string_view& s) {
  size_t n = 0;
  while (!s.empty() && isBlank(s.front())) {
    s.remove_prefix(1);
    ++n;
  }
  return n;
}

// `keyword`, blanks, "=", blanks.
bool takeKey(std::string_view& s, std::string_view keyword) {
  if (!takeWord(s, keyword)) return false;
  skipBlanks(s);
  if (s.empty() || s.front() != '=') return false;
  s.remove_prefix(1);
  skipBlanks(s);
  return true;
}

// The whole of `s` as an optional "-" and one to ten digits within the 32-bit range.
std::optional<int> wholeInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 10) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

// "type" = <n> to the end of the text.
std::optional<int> typePart(std::string_view s) {
  if (!takeKey(s, "type")) return std::nullopt;
  return wholeInt(s);
}

// NAME = '<literal>' AND TYPE = <n>
std::optional<BackupTaskFilter> quotedForm(std::string_view s) {
  if (!takeKey(s, "name") || s.empty() || s.front() != '\'') return std::nullopt;
  s.remove_prefix(1);
  std::string name;
  for (;;) {
    if (s.empty()) return std::nullopt;  // the literal never ends
    const char c = s.front();
    if (c == '\'' || c == '\\') {
      if (s.size() >= 2 && s[1] == c) {
        name += c;
        s.remove_prefix(2);
        continue;
      }
      if (c == '\\') return std::nullopt;  // a backslash the client would have doubled
      s.remove_prefix(1);
      break;
    }
    name += c;
    s.remove_prefix(1);
  }
  if (skipBlanks(s) == 0 || !takeWord(s, "and") || skipBlanks(s) == 0) return std::nullopt;
  const std::optional<int> type = typePart(s);
  if (!type) return std::nullopt;
  return BackupTaskFilter{std::move(name), *type};
}

// name=<text> and type=<n>, split at the last " and type=".
std::optional<BackupTaskFilter> plainForm(std::string_view s) {
  if (!takeWord(s, "name=")) return std::nullopt;
  constexpr std::string_view kJoin = " and type=";
  for (size_t at = s.size() >= kJoin.size() ? s.size() - kJoin.size() + 1 : 0; at-- > 0;) {
    if (!equalsNoCase(s.substr(at, kJoin.size()), kJoin)) continue;
    const std::optional<int> type = wholeInt(s.substr(at + kJoin.size()));
    if (!type) return std::nullopt;
    return BackupTaskFilter{std::string(s.substr(0, at)), *type};
  }
  return std::nullopt;
}

// A name part that opens with a quote is a literal: it must be a whole one.
bool opensLiteral(std::string_view s) {
  return takeKey(s, "name") && !s.empty() && s.front() == '\'';
}

}  // namespace

std::optional<BackupTaskFilter> parseBackupTaskFilter(std::string_view text) {
  if (std::optional<int> type = typePart(text)) return BackupTaskFilter{std::nullopt, *type};
  if (opensLiteral(text)) return quotedForm(text);
  return plainForm(text);
}

}  // namespace provision
