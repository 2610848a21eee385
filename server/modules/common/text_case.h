#pragma once
// Words of the clients' filter texts compare without regard to ASCII case.
#include <cctype>
#include <string_view>

namespace qarv::modules {

inline bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace qarv::modules
