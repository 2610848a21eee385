#pragma once
// A TCP relay on 127.0.0.1 between a program and the test database, for tests of a database that goes
// away: cut() closes every relayed connection and refuses new ones, as a database that died does;
// restore() relays again. Where the program runs in a network of its own (own_network.h), the relay listens
// there and reaches the database from `outerNetwork` (a namespace descriptor; -1: the same network).
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qarv::test {

class DbProxy {
 public:
  DbProxy(const std::string& host, int port, int outerNetwork = -1);
  ~DbProxy();
  DbProxy(const DbProxy&) = delete;
  DbProxy& operator=(const DbProxy&) = delete;

  int port() const { return port_; }
  void cut();
  void restore();

 private:
  void acceptLoop();
  void relay(int client);

  std::string host_;
  int targetPort_;
  int outerNetwork_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> cut_{false};
  std::mutex mutex_;
  std::vector<int> open_;  // both ends of every relayed connection
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace qarv::test
