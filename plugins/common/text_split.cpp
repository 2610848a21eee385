#include "plugins/common/text_split.h"

void splitString(std::string text, std::list<std::string>& out, std::string delimiter) {
  if (text.empty() || delimiter.empty()) return;
  std::size_t p = 0;
  for (;;) {
    const std::size_t found = text.find(delimiter, p);
    if (found == std::string::npos) return;
    out.push_back(text.substr(p, found - p));
    p = found + delimiter.size();
  }
}
