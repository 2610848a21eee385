#include "server/modules/admin/operlog_select.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <vector>

#include "server/modules/admin/ipv4.h"
#include "server/modules/common/text_case.h"

namespace admin {

namespace {

using qarv::modules::equalsNoCase;

enum class Kind { Word, Number, Text, Symbol };

struct Token {
  Kind kind;
  std::string value;  // words as written, texts unescaped, symbols as written
};

bool tokenize(std::string_view s, std::vector<Token>& out) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (std::isalpha(c) || c == '_') {
      size_t b = i;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
      out.push_back({Kind::Word, std::string(s.substr(b, i - b))});
    } else if (std::isdigit(c) || (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t b = i++;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({Kind::Number, std::string(s.substr(b, i - b))});
    } else if (c == '\'') {
      std::string text;
      for (++i;; ++i) {
        if (i >= s.size()) return false;  // unterminated
        if (s[i] == '\'' || s[i] == '\\') {
          if (i + 1 < s.size() && s[i + 1] == s[i]) {
            text += s[i++];
          } else if (s[i] == '\'') {
            ++i;
            break;
          } else {
            return false;  // a backslash that is not doubled
          }
        } else {
          text += s[i];
        }
      }
      out.push_back({Kind::Text, text});
    } else if ((c == '>' || c == '<') && i + 1 < s.size() && s[i + 1] == '=') {
      out.push_back({Kind::Symbol, std::string(s.substr(i, 2))});
      i += 2;
    } else if (c == ',' || c == '(' || c == ')' || c == ';' || c == '=') {
      out.push_back({Kind::Symbol, std::string(1, static_cast<char>(c))});
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  bool word(std::string_view w) {
    if (pos_ < t_.size() && t_[pos_].kind == Kind::Word && equalsNoCase(t_[pos_].value, w)) return ++pos_, true;
    return false;
  }
  bool symbol(std::string_view s) {
    if (pos_ < t_.size() && t_[pos_].kind == Kind::Symbol && t_[pos_].value == s) return ++pos_, true;
    return false;
  }
  bool peekWord(std::string_view w) const {
    return pos_ < t_.size() && t_[pos_].kind == Kind::Word && equalsNoCase(t_[pos_].value, w);
  }
  bool peekSymbol(std::string_view s) const {
    return pos_ < t_.size() && t_[pos_].kind == Kind::Symbol && t_[pos_].value == s;
  }
  std::optional<std::string> text() {
    if (pos_ < t_.size() && t_[pos_].kind == Kind::Text) return t_[pos_++].value;
    return std::nullopt;
  }
  std::optional<long long> number(long long lo, long long hi) {
    if (pos_ >= t_.size() || t_[pos_].kind != Kind::Number) return std::nullopt;
    const std::string& v = t_[pos_].value;
    long long n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi) return std::nullopt;
    ++pos_;
    return n;
  }
  std::optional<std::string> anyWord() {
    if (pos_ < t_.size() && t_[pos_].kind == Kind::Word) return t_[pos_++].value;
    return std::nullopt;
  }
  bool atEnd() const { return pos_ == t_.size(); }

 private:
  std::vector<Token> t_;
  size_t pos_ = 0;
};

constexpr const char* kColumns[] = {"ID", "OPERATOR", "IPADDRESS", "MODULEID", "OPERTIME", "OPERDESC", "RESULT"};

// The time span "(OPERTIME>=a AND OPERTIME<=b)".
bool timeSpan(Parser& p, OperLogQuery& q) {
  if (!p.symbol("(") || !p.word("OPERTIME") || !p.symbol(">=")) return false;
  q.timeFrom = p.number(LLONG_MIN, LLONG_MAX);
  if (!q.timeFrom || !p.word("AND") || !p.word("OPERTIME") || !p.symbol("<=")) return false;
  q.timeTo = p.number(LLONG_MIN, LLONG_MAX);
  return q.timeTo && p.symbol(")");
}

bool terms(Parser& p, OperLogQuery& q) {
  bool first = true;
  // Each term may come once, in the order of this list.
  int next = 0;
  while (!p.peekWord("ORDER")) {
    if (!first && !p.word("AND")) return false;
    first = false;
    if (next <= 0 && p.peekWord("OPERATOR")) {
      p.word("OPERATOR");
      if (!p.symbol("=") || !(q.operatorName = p.text())) return false;
      next = 1;
    } else if (next <= 1 && p.peekSymbol("(")) {
      if (!timeSpan(p, q)) return false;
      next = 2;
    } else if (next <= 2 && p.peekWord("IPADDRESS")) {
      p.word("IPADDRESS");
      if (!p.symbol("=") || !(q.address = p.text()) || !parseDottedIpv4(*q.address)) return false;
      next = 3;
    } else if (next <= 3 && p.peekWord("MODULEID")) {
      p.word("MODULEID");
      auto n = p.symbol("=") ? p.number(INT_MIN, INT_MAX) : std::nullopt;
      if (!n) return false;
      q.module = static_cast<int>(*n);
      next = 4;
    } else if (next <= 4 && p.peekWord("RESULT")) {
      p.word("RESULT");
      auto n = p.symbol("=") ? p.number(INT_MIN, INT_MAX) : std::nullopt;
      if (!n) return false;
      q.result = static_cast<int>(*n);
      next = 5;
    } else {
      return false;
    }
  }
  return !first;  // WHERE with no term is not the client's text
}

}  // namespace

bool isOperLogTableName(std::string_view name) {
  constexpr std::string_view prefix = "t_operate_note";
  if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
  std::string_view digits = name.substr(prefix.size());
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  int month = (digits[4] - '0') * 10 + (digits[5] - '0');
  return month >= 1 && month <= 12;
}

std::optional<OperLogQuery> parseOperLogSelect(std::string_view text) {
  std::vector<Token> tokens;
  if (!tokenize(text, tokens)) return std::nullopt;
  Parser p(std::move(tokens));
  OperLogQuery q;
  if (!p.word("SELECT")) return std::nullopt;
  for (size_t i = 0; i < std::size(kColumns); ++i)
    if ((i > 0 && !p.symbol(",")) || !p.word(kColumns[i])) return std::nullopt;
  if (!p.word("FROM")) return std::nullopt;
  auto table = p.anyWord();
  if (!table || !isOperLogTableName(*table)) return std::nullopt;
  q.table = *table;
  if (p.word("WHERE") && !terms(p, q)) return std::nullopt;
  if (!p.word("ORDER") || !p.word("BY") || !p.word("OPERTIME") || !p.word("DESC")) return std::nullopt;
  p.symbol(";");
  if (!p.atEnd()) return std::nullopt;
  return q;
}

}  // namespace admin
