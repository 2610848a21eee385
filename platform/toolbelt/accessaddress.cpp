#include "platform/toolbelt/accessaddress.h"

#include <arpa/inet.h>

#include <cstdio>

#include <string>

#include "platform/toolbelt/ipv4text.h"

namespace toolbelt {

namespace {

AccessAddress ipv4(std::uint32_t hostOrder) {
  AccessAddress a;
  for (int i = 0; i < 4; ++i) a.bytes[i] = static_cast<std::uint8_t>(hostOrder >> (24 - 8 * i));
  return a;
}

bool isMappedIpv4(const in6_addr& a) {
  for (int i = 0; i < 10; ++i)
    if (a.s6_addr[i] != 0) return false;
  return a.s6_addr[10] == 0xff && a.s6_addr[11] == 0xff;
}

}  // namespace

std::optional<AccessAddress> parseAccessAddress(std::string_view text) {
  if (auto v4 = parseDottedIpv4(text)) return ipv4(*v4);
  // inet_pton takes no zone ("%eth0") and no brackets; at most 45 characters make an IPv6 text.
  if (text.empty() || text.size() > kAccessAddressChars || text.find(':') == std::string_view::npos) return std::nullopt;
  in6_addr a{};
  if (inet_pton(AF_INET6, std::string(text).c_str(), &a) != 1) return std::nullopt;
  AccessAddress out;
  if (isMappedIpv4(a)) {
    for (int i = 0; i < 4; ++i) out.bytes[i] = a.s6_addr[12 + i];
    return out;
  }
  out.family = 6;
  for (int i = 0; i < 16; ++i) out.bytes[i] = a.s6_addr[i];
  return out;
}

std::optional<bool> inAccessRange(const AccessAddress& address, const AccessAddress& start, const AccessAddress& end) {
  if (address.family != start.family || address.family != end.family) return std::nullopt;
  return start.bytes <= address.bytes && address.bytes <= end.bytes;
}

AccessRangeCheck checkAccessRange(std::string_view start, std::string_view end) {
  const auto first = parseAccessAddress(start);
  if (!first) return AccessRangeCheck::BadStart;
  const auto last = parseAccessAddress(end);
  if (!last) return AccessRangeCheck::BadEnd;
  if (first->family != last->family) return AccessRangeCheck::MixedFamilies;
  return last->bytes < first->bytes ? AccessRangeCheck::EndBeforeStart : AccessRangeCheck::Ok;
}

std::string countedAddress(std::string_view peer) {
  const auto a = parseAccessAddress(peer);
  if (!a || a->family != 6) return std::string(peer);
  char text[32];
  std::snprintf(text, sizeof text, "%x:%x:%x:%x::/64", a->bytes[0] << 8 | a->bytes[1], a->bytes[2] << 8 | a->bytes[3],
                a->bytes[4] << 8 | a->bytes[5], a->bytes[6] << 8 | a->bytes[7]);
  return text;
}

std::string countedBlock(std::string_view peer) {
  const auto a = parseAccessAddress(peer);
  if (!a || a->family != 6) return std::string();
  char text[32];
  std::snprintf(text, sizeof text, "%x:%x:%x::/48", a->bytes[0] << 8 | a->bytes[1], a->bytes[2] << 8 | a->bytes[3],
                a->bytes[4] << 8 | a->bytes[5]);
  return text;
}

}  // namespace toolbelt
