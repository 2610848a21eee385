#pragma once
// The ports a listener of the system may take: every TCP port. The depot, the endpoint and the hub
// are often put on 80, 443 or 8080, so no program and no form narrows this.

namespace toolbelt {

inline constexpr int kTcpPortLowest = 1;
inline constexpr int kTcpPortHighest = 65535;

}  // namespace toolbelt
