/*
 * Turns the client's filter text into typed terms, refusing whatever it does not recognise. A
 * scanner moves one position through the text, and the parser loop asks it for a column name, then
 * the operator and value that column requires. Terms collect in a local filter that is handed over
 * only once the whole text has been read, so a refusal at any point leaves the caller's filter as
 * it was.
 */
#include "server/modules/telemetry/device_filter.h"

#include <cctype>
#include <climits>

#include "server/modules/common/text_case.h"

namespace telemetry {

namespace {

using qarv::modules::equalsNoCase;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// The dot counts as part of a word so that t_device.NAME is read as one name. The cast is needed
// because isalnum is undefined for negative char values.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) {}

  bool atEnd() const { return p_ >= t_.size(); }
  void skipBlanks() {
    while (p_ < t_.size() && isBlank(t_[p_])) ++p_;
  }
  // True at the end of the text or before a blank: a term or keyword must end there.
  bool atBoundary() const { return atEnd() || isBlank(t_[p_]); }

  std::string_view word() {
    size_t s = p_;
    while (p_ < t_.size() && isWordChar(t_[p_])) ++p_;
    return t_.substr(s, p_ - s);
  }
  bool take(char c) {
    if (p_ < t_.size() && t_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // Does not move the position; the caller advances after a match. The check on the following
  // character keeps a word such as ANDROID from passing as AND.
  bool peekKeyword(std::string_view kw) const {
    if (p_ + kw.size() > t_.size() || !equalsNoCase(t_.substr(p_, kw.size()), kw)) return false;
    return p_ + kw.size() == t_.size() || !isWordChar(t_[p_ + kw.size()]);
  }
  void advance(size_t n) { p_ += n; }

  bool integer(int& out) {
    bool neg = take('-');
    size_t s = p_;
    long long v = 0;
    while (p_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[p_]))) {
      v = v * 10 + (t_[p_] - '0');
      // Stops before v can overflow. The limit is one above INT_MAX so that the digits of
      // -2147483648 get through; without the minus sign, the same digits fail the range check
      // below.
      if (v > static_cast<long long>(INT_MAX) + 1) return false;
      ++p_;
    }
    if (p_ == s) return false;
    if (neg) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    out = static_cast<int>(v);
    return true;
  }

  // '%<escaped name>%' as the client writes it; the unescaped name goes to out.
  bool likeContains(std::string& out) {
    if (!take('\'') || !take('%')) return false;
    std::string name;
    while (p_ < t_.size()) {
      char c = t_[p_++];
      if (c == '\\') {
        if (p_ >= t_.size()) return false;
        char e = t_[p_++];
        if (e != '\\' && e != '\'' && e != '"' && e != '%' && e != '_') return false;
        name += e;
      } else if (c == '\'') {
        if (!take('\'')) return false;  // a quote inside the literal comes doubled or escaped
        name += '\'';
      } else if (c == '%') {
        // Only the closing wildcard may stand unescaped, directly before the end quote: '%ab%'
        // gives ab, '%a\%b%' gives a%b, and '%a%b%' is refused.
        if (!take('\'')) return false;  // a bare wildcard is not a literal name
        out = std::move(name);
        return true;
      } else if (c == '_') {
        return false;
      } else {
        name += c;
      }
    }
    return false;  // no closing %'
  }

 private:
  std::string_view t_;
  size_t p_ = 0;
};

enum class Column { None, ItemType, Status, Name };

Column columnOf(std::string_view w) {
  if (equalsNoCase(w, "ITEMTYPE") || equalsNoCase(w, "t_data_stat_devices.ITEMTYPE")) return Column::ItemType;
  if (equalsNoCase(w, "t_data_stat_devices.STATUS")) return Column::Status;
  if (equalsNoCase(w, "t_device.NAME")) return Column::Name;
  return Column::None;
}

}  // namespace

bool parseDataStatDeviceFilter(std::string_view text, DataStatDeviceFilter& out) {
  DataStatDeviceFilter f;
  Scanner s(text);
  bool expectSeparator = false;  // after a term only AND or the end may follow
  for (;;) {
    s.skipBlanks();
    if (s.atEnd()) break;
    if (s.peekKeyword("AND")) {
      s.advance(3);
      expectSeparator = false;
      continue;
    }
    // Two terms without AND between them are refused, as in "ITEMTYPE=1
    // t_data_stat_devices.STATUS=0".
    if (expectSeparator) return false;
    // A character that cannot start a word gives an empty word, which matches no column and ends
    // the parse, so the loop cannot stall.
    Column col = columnOf(s.word());
    switch (col) {
      case Column::ItemType:
      case Column::Status: {
        int v = 0;
        s.skipBlanks();
        if (!s.take('=')) return false;
        s.skipBlanks();
        if (!s.integer(v) || !s.atBoundary()) return false;
        std::optional<int>& slot = col == Column::ItemType ? f.itemType : f.status;
        if (slot) return false;
        slot = v;
        break;
      }
      case Column::Name: {
        std::string name;
        s.skipBlanks();
        if (!s.peekKeyword("LIKE")) return false;
        s.advance(4);
        s.skipBlanks();
        if (!s.likeContains(name) || !s.atBoundary()) return false;
        if (f.name) return false;
        f.name = std::move(name);
        break;
      }
      case Column::None:
        return false;
    }
    expectSeparator = true;
  }
  out = std::move(f);
  return true;
}

}  // namespace telemetry
