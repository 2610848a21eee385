#pragma once
// A recording relay between the client and the hub: every request packet is noted by its
// (module, group, command), passed to the hub on a connection of its own, and every reply packet
// passed back. Tests count what the client really sent.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/wirelink/tcp.h"

namespace clienttest {

using Message = std::tuple<int, int, int>;

class RecordingRelay {
 public:
  explicit RecordingRelay(int hubPort);
  ~RecordingRelay();
  int port() const { return port_; }
  std::vector<Message> messages();
  // How many of the messages noted so far are `m`.
  int count(const Message& m);
  // While held, requests are noted and then wait before they go on to the hub: a hub that hangs.
  void hold(bool on);
  // While cut, requests `m` are noted and their connection is reset: a hub that cannot be reached
  // for them.
  void cut(const Message& m, bool on);
  // True when no request is being passed on. Each holds a hub connection a while after its last
  // reply, and the hub takes only so many from one address: a test making many requests in a row
  // waits for this between them.
  bool idle() const { return forwarding_ == 0; }

 private:
  static void dispatch(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length);
  int hubPort_;
  int port_ = 0;
  wirelink_server* server_ = nullptr;
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::vector<Message> seen_;
  std::vector<Message> cut_;
  std::atomic<int> forwarding_{0};
};

}  // namespace clienttest
