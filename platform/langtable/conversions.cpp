#include "platform/langtable/conversions.h"

#include <cstring>

namespace qarv::lang {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Skips at most three digits; false when more follow.
bool skipNumber(const std::string& t, std::size_t& i) {
  std::size_t start = i;
  while (i < t.size() && isDigit(t[i])) ++i;
  return i - start <= 3;
}

}  // namespace

bool printfArguments(const std::string& t, std::vector<ArgKind>& kinds) {
  kinds.clear();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%') continue;
    ++i;
    if (i < t.size() && t[i] == '%') continue;
    while (i < t.size() && std::strchr("-+ #0'", t[i])) ++i;
    if (!skipNumber(t, i)) return false;
    if (i < t.size() && (t[i] == '$' || t[i] == '*')) return false;
    if (i < t.size() && t[i] == '.') {
      ++i;
      if (i < t.size() && t[i] == '*') return false;
      if (!skipNumber(t, i)) return false;
    }
    enum { None, HH, H, L, LL, J, Z, T, BigL } len = None;
    if (i < t.size()) {
      switch (t[i]) {
        case 'h':
          len = (i + 1 < t.size() && t[i + 1] == 'h') ? HH : H;
          i += len == HH ? 2 : 1;
          break;
        case 'l':
          len = (i + 1 < t.size() && t[i + 1] == 'l') ? LL : L;
          i += len == LL ? 2 : 1;
          break;
        case 'j': len = J; ++i; break;
        case 'z': len = Z; ++i; break;
        case 't': len = T; ++i; break;
        case 'L': len = BigL; ++i; break;
        default: break;
      }
    }
    if (i >= t.size()) return false;
    char c = t[i];
    if (std::strchr("diuoxX", c)) {
      switch (len) {
        case None: case HH: case H: kinds.push_back(ArgKind::Int); break;
        case L: kinds.push_back(ArgKind::Long); break;
        case LL: kinds.push_back(ArgKind::LongLong); break;
        case J: kinds.push_back(ArgKind::IntMax); break;
        case Z: kinds.push_back(ArgKind::Size); break;
        case T: kinds.push_back(ArgKind::PtrDiff); break;
        case BigL: return false;
      }
    } else if (std::strchr("eEfFgGaA", c)) {
      if (len == None) kinds.push_back(ArgKind::Double);
      else if (len == BigL) kinds.push_back(ArgKind::LongDouble);
      else if (len == L) kinds.push_back(ArgKind::Double);  // %lf is a double
      else return false;
    } else if (c == 'c' && len == None) {
      kinds.push_back(ArgKind::Int);
    } else if (c == 's' && len == None) {
      kinds.push_back(ArgKind::String);
    } else if (c == 'p' && len == None) {
      kinds.push_back(ArgKind::Pointer);
    } else {
      return false;  // %n, wide conversions, glibc extensions, anything unknown
    }
  }
  return true;
}

bool sameArguments(const std::string& text, const std::string& expected) {
  std::vector<ArgKind> a, b;
  return printfArguments(text, a) && printfArguments(expected, b) && a == b;
}

}  // namespace qarv::lang
