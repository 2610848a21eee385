#pragma once
// A relay between the plug-in and the real hub on 127.0.0.1 that keeps every packet crossing it:
// the requests exactly as the plug-in sent them, and the hub's replies. Each connection to the
// relay gets its own connection to the hub.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace provision_test {

using Bytes = std::vector<unsigned char>;

class RecordingRelay {
 public:
  explicit RecordingRelay(int hubPort);
  ~RecordingRelay();

  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Packets of the connections that have ended (both directions closed), in order.
  std::vector<Bytes> requests();
  std::vector<Bytes> replies();
  // Waits until every accepted connection has ended; false after `ms`.
  bool settle(int ms = 10000);
  void clear();

 private:
  void acceptLoop();
  void pump(int from, int to, std::vector<Bytes>& kept, std::atomic<int>& ends);

  int hubPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> open_{0};
  std::mutex mutex_;
  std::vector<Bytes> requests_, replies_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

// Header fields of a kept packet.
inline int packetLength(const Bytes& p) { return p.size() >= 8 ? (p[6] << 8) | p[7] : 0; }

}  // namespace provision_test
