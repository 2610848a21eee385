#include "server/modules/admin/ipv4.h"

#include "platform/toolbelt/ipv4text.h"

namespace admin {

// The client's forms read addresses by the same rule.
std::optional<uint32_t> parseDottedIpv4(std::string_view text) { return toolbelt::parseDottedIpv4(text); }

}  // namespace admin
