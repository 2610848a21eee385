#pragma once
// Dotted IPv4 texts as operators type them: 7 to 15 characters of digits and dots, four groups of
// 1 to 3 decimal digits, each at most 255 (leading zeros allowed, read as decimal). The client's
// forms and the administration module read addresses by this one rule.

#include <cstdint>
#include <optional>
#include <string_view>

namespace toolbelt {

// The address as a number in host order (first group highest); nothing for any other text.
std::optional<uint32_t> parseDottedIpv4(std::string_view text);

}  // namespace toolbelt
