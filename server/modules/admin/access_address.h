#pragma once
// Addresses as the IP access lists compare them. A peer reaches the module as dotted IPv4, as
// IPv6, or as an IPv4-mapped IPv6 address (::ffff:a.b.c.d, how a dual-stack listener reports an
// IPv4 peer), which is its IPv4 address. Ranges compare only within one family: an IPv6 peer is
// neither inside nor outside an IPv4 range, and the check treats that as unknown, never as outside.
//   auto peer = parseAccessAddress("::ffff:10.0.0.7");     // IPv4 10.0.0.7
//   auto in = inAccessRange(*peer, *start, *end);          // nothing when the families differ

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace admin {

struct AccessAddress {
  int family = 4;                      // 4 or 6
  std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 in the first four
};

// Dotted IPv4 by the operator forms' rule, or an IPv6 text without a zone; nothing otherwise.
std::optional<AccessAddress> parseAccessAddress(std::string_view text);

// Whether `address` lies in [start, end]; nothing when the three are not of one family.
std::optional<bool> inAccessRange(const AccessAddress& address, const AccessAddress& start, const AccessAddress& end);

}  // namespace admin
