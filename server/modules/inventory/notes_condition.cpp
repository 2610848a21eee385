/*
 * Parses the condition text by eating it from the front: each helper removes what it matched from
 * the view and reports whether it matched. The terms are tried in their fixed order, and text left
 * at the end refuses the whole condition.
 */
#include "server/modules/inventory/notes_condition.h"

namespace inventory {

namespace {
constexpr std::string_view kAnd = " and ";
constexpr std::string_view kName = "name='";
constexpr std::string_view kType = "opertype=";

bool take(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The literal's content up to its closing quote, with the doubled quotes and backslashes undone.
bool takeLiteral(std::string_view& text, std::string& value) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\'' || c == '\\') {
      // A doubled character stands for one: from O''Brien' and the rest, the value becomes O'Brien
      // and the view starts right after the closing quote.
      if (i + 1 < text.size() && text[i + 1] == c) {
        value += c;
        i += 2;
        continue;
      }
      if (c == '\\') return false;  // a backslash the client did not double
      text.remove_prefix(i + 1);   // the closing quote
      return true;
    }
    value += c;
    ++i;
  }
  return false;
}

bool takeNumber(std::string_view& text, int& value) {
  size_t i = 0;
  long long v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + (text[i] - '0');
    // Checked after each digit, so v is at most 1000000 before the next multiplication and cannot
    // overflow. 1000000 passes, 1000001 is refused.
    if (v > 1000000) return false;
    ++i;
  }
  if (i == 0) return false;
  value = static_cast<int>(v);
  text.remove_prefix(i);
  return true;
}
}  // namespace

bool parseNotesCondition(std::string_view text, NotesCondition& out) {
  // Terms collect in a local, so a refused text leaves the caller's `out` untouched.
  NotesCondition c;
  if (take(text, kName)) {
    std::string name;
    if (!takeLiteral(text, name) || !take(text, kAnd)) return false;
    c.deviceName = std::move(name);
  }
  if (take(text, kType)) {
    int type = 0;
    if (!takeNumber(text, type) || !take(text, kAnd)) return false;
    c.operationType = type;
  }
  // Also catches a name term placed after the type term, since the name is tried only once.
  if (!text.empty()) return false;
  out = std::move(c);
  return true;
}

}  // namespace inventory
