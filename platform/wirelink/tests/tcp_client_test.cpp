#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/wirelink/tcp.h"
#include "platform/wirelink/tests/wire_helpers.h"

namespace {

using namespace wiretest;

// Writes the request's body back as raw bytes after the delay in its byte 4 (x 10 ms): the tests shape
// exactly what the client sees on the stream.
void rawWriter(wirelink_server*, wirelink_conn* c, const unsigned char* p, int n) {
  if (p[4]) std::this_thread::sleep_for(std::chrono::milliseconds(10 * p[4]));
  c->send(c, p + 8, n - 8, 0, 0);
}

Bytes rawRequest(const Bytes& toSend, int delayTicks = 0) {
  Bytes r = packet(1, toSend);
  r[4] = static_cast<unsigned char>(delayTicks);
  return r;
}

TEST(TcpClient, ReceivesExactlyOnePacketPerCall) {
  TestServer server(rawWriter);
  Client c(server.port());
  Bytes a = packet(1, {1, 2, 3}, 2), b = packet(2, Bytes(500, 7), 2), h = packet(3, {}, 2);
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  both.insert(both.end(), h.begin(), h.end());
  ASSERT_EQ(c.send(rawRequest(both)), 0);
  Bytes r;
  ASSERT_EQ(c.recv(r), 0);
  EXPECT_EQ(r, a);
  ASSERT_EQ(c.recv(r), 0);
  EXPECT_EQ(r, b);
  ASSERT_EQ(c.recv(r), 0);
  EXPECT_EQ(r, h);
  EXPECT_EQ(r.size(), 8u);
}

TEST(TcpClient, TimeOutKeepsTheStreamForTheNextCall) {
  TestServer server(rawWriter);
  Client c(server.port());
  Bytes reply = packet(9, Bytes(292, 1), 2);  // 300 bytes in all
  ASSERT_EQ(c.send(rawRequest(reply, 100)), 0);  // answered after 1000 ms
  auto t0 = std::chrono::steady_clock::now();
  Bytes r;
  EXPECT_EQ(c.recv(r, 100), WIRELINK_E_TIMEOUT);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 90);
  EXPECT_LT(ms, 900);
  ASSERT_EQ(c.recv(r, 5000), 0);
  EXPECT_EQ(r, reply);
  EXPECT_EQ(r[6], 0x01);
  EXPECT_EQ(r[7], 0x2C);
}

TEST(TcpClient, PacketLargerThanTheBufferFailsAndSpoilsTheConnection) {
  TestServer server(rawWriter);
  Client c(server.port());
  Bytes big = packet(1, Bytes(292, 5), 2);  // 300 bytes
  Bytes small = packet(2, {}, 2);
  Bytes both = big;
  both.insert(both.end(), small.begin(), small.end());
  ASSERT_EQ(c.send(rawRequest(both)), 0);
  Bytes r;
  EXPECT_EQ(c.recv(r, 5000, 100), WIRELINK_E_TOO_BIG);
  EXPECT_NE(c.recv(r, 500), 0) << "the stream is out of step after a refused packet";
  EXPECT_NE(c.send(packet(1)), 0);
}

TEST(TcpClient, BadLengthOnTheStreamFails) {
  TestServer server(rawWriter);
  for (int len : {0, 7, 5000}) {
    Client c(server.port());
    Bytes p = {2, 3, 1, 1, 0, 0, static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
    ASSERT_EQ(c.send(rawRequest(p)), 0);
    Bytes r;
    EXPECT_EQ(c.recv(r, 5000), WIRELINK_E_FRAME) << len;
  }
}

TEST(TcpClient, OpenFailsWithoutAListener) {
  int port = qarv::test::freeTcpPort();
  int err = 0, sock = 0;
  EXPECT_EQ(wirelink_tcp_client_open(1, "127.0.0.1", port, &sock, &err), nullptr);
  EXPECT_EQ(err, ECONNREFUSED);
  EXPECT_EQ(wirelink_tcp_client_open(1, "", port, &sock, &err), nullptr);
  EXPECT_EQ(wirelink_tcp_client_open(1, "127.0.0.1", 0, &sock, &err), nullptr);
  EXPECT_EQ(wirelink_tcp_client_open(7, "127.0.0.1", port, &sock, &err), nullptr);
}

TEST(TcpClient, PeerClosingIsReported) {
  TestServer server([](wirelink_server*, wirelink_conn*, const unsigned char*, int) {});
  wirelink_server_set_idle_timeout(server.get(), 100);
  Client c(server.port());
  Bytes r;
  EXPECT_EQ(c.recv(r, 5000), WIRELINK_E_CLOSED);
}

}  // namespace
