#pragma once
// Helpers of the transport tests: packets, a server with a handler function, a connected client.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wirelink/tcp.h"
#include "tests/support/session_opening.h"
#include "tests/support/testenv.h"

namespace wiretest {

using Bytes = std::vector<unsigned char>;

inline Bytes packet(unsigned char command, const Bytes& body = {}, unsigned char kind = 1) {
  Bytes p = {kind, 3, 1, command, 0, 1, 0, 0};
  p.insert(p.end(), body.begin(), body.end());
  p[6] = static_cast<unsigned char>(p.size() >> 8);
  p[7] = static_cast<unsigned char>(p.size());
  return p;
}

using Handler = std::function<void(wirelink_server*, wirelink_conn*, const unsigned char*, int)>;

// A server on a free loopback port whose callback runs `handler`.
class TestServer {
 public:
  explicit TestServer(Handler handler, int maxConnections = 16) : handler_(std::move(handler)) {
    server_ = wirelink_server_create(&TestServer::dispatch, this);
    for (int attempt = 0; attempt < 20 && !port_; ++attempt) {
      int port = qarv::test::freeTcpPort();
      int err = 0;
      if (wirelink_server_open(server_, 1, "127.0.0.1", port, maxConnections, &err) == 0) port_ = port;
    }
    EXPECT_NE(port_, 0);
  }
  ~TestServer() { wirelink_server_destroy(server_); }
  wirelink_server* get() { return server_; }
  int port() const { return port_; }
  void close() { wirelink_server_close(server_); }

 private:
  static void dispatch(wirelink_server* s, wirelink_conn* c, const unsigned char* p, int n) {
    static_cast<TestServer*>(s->user)->handler_(s, c, p, n);
  }
  Handler handler_;
  wirelink_server* server_ = nullptr;
  int port_ = 0;
};

class Client {
 public:
  explicit Client(int port) { c_ = wirelink_tcp_client_open(1, "127.0.0.1", port, nullptr, &err_); }
  ~Client() { wirelink_tcp_client_close(c_); }
  bool ok() const { return c_ != nullptr; }
  // The first send opens with the session packet of the test's current session, when it has one
  // (tests/support/sessionsecret.h), as the client's request frame does.
  int send(const Bytes& p) {
    if (const int rc = qarv::test::openTestSession(c_, p.data(), static_cast<int>(p.size()), opened_)) return rc;
    return wirelink_tcp_client_send(c_, p.data(), static_cast<int>(p.size()), &err_);
  }
  // Receives one packet into `out`; returns the result code.
  int recv(Bytes& out, int timeoutMs = 5000, int capacity = WIRELINK_MAX_PACKET) {
    out.assign(static_cast<size_t>(capacity), 0);
    int len = capacity;
    int rc = wirelink_tcp_client_recv(c_, out.data(), &len, timeoutMs, &err_);
    out.resize(rc == 0 ? static_cast<size_t>(len) : 0);
    return rc;
  }
  wirelink_client* get() { return c_; }

 private:
  wirelink_client* c_ = nullptr;
  int err_ = 0;
  bool opened_ = false;
};

// Waits up to `ms` for the condition.
inline bool waitFor(const std::function<bool()>& cond, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

}  // namespace wiretest
