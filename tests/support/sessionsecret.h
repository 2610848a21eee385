#pragma once
// The session secret that the tests' operator connections open with: HubClient sends it in a
// session packet before its first packet, as the client's request frame does. Set by the helpers
// that make sessions; empty: connections open without one (the attacker's case).
#include <string>

namespace qarv::test {

void setSessionSecret(const std::string& secret);
std::string sessionSecret();

}  // namespace qarv::test
