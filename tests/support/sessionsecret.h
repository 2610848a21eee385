#pragma once
// The session secret that the tests' operator connections open with: HubClient sends it in a
// session packet before its first packet, as the client's request frame does. Set by the helpers
// that make sessions; empty: connections open without one (the attacker's case).
#include <string>

namespace qarv::test {

void setSessionSecret(const std::string& secret);
// This thread's while a ThreadSessionSecret lives on it, else the process's.
std::string sessionSecret();

// While it lives, the connections its thread opens take `secret` in place of the process's, so that an
// operator listing on a standing session is not swapped to the session another thread logs in.
class ThreadSessionSecret {
 public:
  explicit ThreadSessionSecret(const std::string& secret);
  ~ThreadSessionSecret();
  ThreadSessionSecret(const ThreadSessionSecret&) = delete;
  ThreadSessionSecret& operator=(const ThreadSessionSecret&) = delete;
};

}  // namespace qarv::test
