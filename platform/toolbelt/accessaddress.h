#pragma once
// Addresses as the IP access lists hold and compare them. A list's range and a peer are dotted
// IPv4 (the forms' rule, ipv4text.h), IPv6, or IPv4-mapped IPv6 (::ffff:a.b.c.d, how a dual-stack
// listener reports an IPv4 peer), which is its IPv4 address. Ranges compare only within one
// family: an IPv6 peer is neither inside nor outside an IPv4 range, and the login check treats
// that as unknown, never as outside. The client's forms and the administration module take a
// range by the same rule.
//   auto peer = parseAccessAddress("::ffff:10.0.0.7");     // IPv4 10.0.0.7
//   auto in = inAccessRange(*peer, *start, *end);          // nothing when the families differ

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace toolbelt {

// Longest address text a list holds (an IPv6 text with a dotted IPv4 tail).
inline constexpr size_t kAccessAddressChars = 45;

struct AccessAddress {
  int family = 4;                        // 4 or 6
  std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 in the first four
};

// Dotted IPv4 by the operator forms' rule, or an IPv6 text without a zone; nothing otherwise.
std::optional<AccessAddress> parseAccessAddress(std::string_view text);

// Whether `address` lies in [start, end]; nothing when the three are not of one family.
std::optional<bool> inAccessRange(const AccessAddress& address, const AccessAddress& start, const AccessAddress& end);

// The address by which shares and lock-outs count a peer: an IPv6 peer by its /64 network (one host
// commonly holds all of one, so each of its addresses alone would be a crowd), any other text as it is.
std::string countedAddress(std::string_view peer);
// The block whose /64s an IPv6 peer's provider hands out together: its /48; empty for any other peer.
std::string countedBlock(std::string_view peer);

// What is wrong with a range typed for a list, if anything.
enum class AccessRangeCheck { Ok, BadStart, BadEnd, MixedFamilies, EndBeforeStart };
AccessRangeCheck checkAccessRange(std::string_view start, std::string_view end);

}  // namespace toolbelt
