#pragma once
// A network of the calling thread's own (a Linux network namespace), for tests that need addresses the
// host does not route to itself, such as whole IPv6 blocks on loopback. Made with the root's right to
// make namespaces (CAP_SYS_ADMIN); the thread goes back to the network it came from when it ends.
// Threads and processes started from the thread meanwhile stay in it, and so do the sockets made there;
// sockets made before (a database connection) keep the network they were made in.
#include <string>
#include <vector>

namespace qarv::test {

class OwnNetwork {
 public:
  // Enters a new network whose loopback is up and takes every block of `localBlocks` as its own
  // ("2001:db8:77::/48": ip route add local ... dev lo). ready() says whether that worked; why() why not.
  explicit OwnNetwork(const std::vector<std::string>& localBlocks);
  ~OwnNetwork();
  OwnNetwork(const OwnNetwork&) = delete;
  OwnNetwork& operator=(const OwnNetwork&) = delete;

  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  // The network the thread came from (a descriptor for setns), for a relay that reaches out of it.
  int outer() const { return outer_; }

 private:
  int outer_ = -1;
  bool entered_ = false;
  bool ready_ = false;
  std::string why_;
};

}  // namespace qarv::test
