#pragma once
// The hub host's addresses as texts, written as a connection's peer address reads (dotted IPv4, IPv6
// text): where the hub's pushes come from.
#include <string>
#include <vector>

namespace qarv::plugin {

// Every address the host name or address text resolves to; empty when it is empty or does not resolve.
std::vector<std::string> HubAddresses(const std::string& hubHost);

}  // namespace qarv::plugin
