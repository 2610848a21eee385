#include "platform/toolbelt/ipv4text.h"

namespace toolbelt {

std::optional<uint32_t> parseDottedIpv4(std::string_view text) {
  if (text.size() < 7 || text.size() > 15) return std::nullopt;
  uint32_t address = 0;
  int groups = 0, digits = 0, value = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (digits == 0 || value > 255 || ++groups > 4) return std::nullopt;
      address = (address << 8) | static_cast<uint32_t>(value);
      digits = value = 0;
    } else if (text[i] >= '0' && text[i] <= '9') {
      if (++digits > 3) return std::nullopt;
      value = value * 10 + (text[i] - '0');
    } else {
      return std::nullopt;
    }
  }
  if (groups != 4) return std::nullopt;
  return address;
}

}  // namespace toolbelt
