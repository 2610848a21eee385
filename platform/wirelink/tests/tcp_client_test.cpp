/*
 * Exercises the client side of the TCP transport: framing, time-outs, failed opens and the orderly
 * end of a one-way transfer. The framing tests send a request whose body is itself the bytes the
 * server should write back, so that a test decides what arrives on the stream and how late.
 * Packets start with an 8-byte header whose bytes 6 and 7 hold the total length, high byte first.
 * The last test replaces the server with a bare listening socket, because it needs a peer that
 * closes, resets or stalls on demand.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/wirelink/tcp.h"
#include "platform/wirelink/tests/wire_helpers.h"
#include "tests/support/testenv.h"

namespace {

using namespace wiretest;

// Writes the request's body back as raw bytes after the delay in its byte 4 (x 10 ms): the tests shape
// exactly what the client sees on the stream.
void rawWriter(wirelink_server*, wirelink_conn* c, const unsigned char* p, int n) {
  if (p[4]) std::this_thread::sleep_for(std::chrono::milliseconds(10 * p[4]));
  // The 8-byte header of the request is dropped; what follows goes out unframed, so the body may
  // hold several packets or a broken one.
  c->send(c, p + 8, n - 8, 0, 0);
}

// The delay has to fit in one byte, so 255 ticks, or 2550 ms, is the longest that can be asked
// for.
Bytes rawRequest(const Bytes& toSend, int delayTicks = 0) {
  Bytes r = packet(1, toSend);
  r[4] = static_cast<unsigned char>(delayTicks);
  return r;
}

// The three replies, of 11, 508 and 8 bytes, are sent in one go. The client has to cut them by
// their length fields and keep what lies behind a packet for the next call. The last one is a bare
// header, the smallest valid packet.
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
  // The bounds lie around the 100 ms asked for and below the 1000 ms of the reply, so it was the
  // time-out that ended the wait.
  EXPECT_GE(ms, 90);
  EXPECT_LT(ms, 900);
  ASSERT_EQ(c.recv(r, 5000), 0);
  EXPECT_EQ(r, reply);
  // 300 is 0x012C, high byte first.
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
  // The third argument limits the buffer to 100 bytes, while the packet announces 300.
  EXPECT_EQ(c.recv(r, 5000, 100), WIRELINK_E_TOO_BIG);
  EXPECT_NE(c.recv(r, 500), 0) << "the stream is out of step after a refused packet";
  EXPECT_NE(c.send(packet(1)), 0);
}

TEST(TcpClient, BadLengthOnTheStreamFails) {
  TestServer server(rawWriter);
  // 0 and 7 are shorter than the header itself, and 5000 is above the largest packet. Each length
  // gets its own connection, since a framing failure leaves no known place to read on from.
  for (int len : {0, 7, 5000}) {
    Client c(server.port());
    Bytes p = {2, 3, 1, 1, 0, 0, static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
    ASSERT_EQ(c.send(rawRequest(p)), 0);
    Bytes r;
    EXPECT_EQ(c.recv(r, 5000), WIRELINK_E_FRAME) << len;
  }
}

// A port with no listener refuses the connection and the system's error is passed on. The other
// calls fail on their arguments: an empty address, port 0 and an unknown address family.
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
  // The client sends nothing, so it is the server's 100 ms idle time-out that ends the connection.
  TestServer server([](wirelink_server*, wirelink_conn*, const unsigned char*, int) {});
  wirelink_server_set_idle_timeout(server.get(), 100);
  Client c(server.port());
  Bytes r;
  EXPECT_EQ(c.recv(r, 5000), WIRELINK_E_CLOSED);
}

// A push whose every byte must reach the reader ends well only when the peer read it all and then
// ended the connection in order; a peer that leaves bytes unread, resets, or reads nothing does not.
TEST(TcpClient, FinishReadTakesOnlyAnOrderlyEndAfterEveryByte) {
  enum class Peer { ReadsAllThenCloses, ReadsPartThenCloses, ReadsAllThenResets, ReadsNothing, ReadsNothingStopped };
  struct Case {
    const char* name;
    Peer peer;
    size_t bytes;
    // The result and the system error are checked together: both stalled peers end in a time-out
    // result, and only ECANCELED tells that the caller stopped the wait.
    int result;
    int error;
  } cases[] = {
      {"reads all, then closes", Peer::ReadsAllThenCloses, 1 << 20, WIRELINK_OK, 0},
      {"reads part, then closes", Peer::ReadsPartThenCloses, 64 * 1024, WIRELINK_E_RECV, ECONNRESET},
      {"reads all, then resets", Peer::ReadsAllThenResets, 1 << 20, WIRELINK_E_RECV, ECONNRESET},
      {"reads nothing", Peer::ReadsNothing, 8192, WIRELINK_E_TIMEOUT, 0},
      {"reads nothing, the caller stops", Peer::ReadsNothingStopped, 8192, WIRELINK_E_TIMEOUT, ECANCELED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qarv::test::SilentTcpPort listening;
    // These flags order the two threads: sent keeps the partial reader's socket open until the
    // whole push is written, and done keeps a peer that reads nothing connected until the result
    // is in.
    std::atomic<bool> done{false}, sent{false};
    std::thread peer([&] {
      const int s = accept(listening.fd(), nullptr, nullptr);
      char buf[4096];
      size_t got = 0;
      if (c.peer == Peer::ReadsAllThenCloses || c.peer == Peer::ReadsAllThenResets || c.peer == Peer::ReadsPartThenCloses) {
        // The partial reader stops once it has 1000 bytes, which a single read can exceed; the
        // others read on until the end of the stream. Closing with unread bytes makes TCP send a
        // reset, not an orderly end.
        for (ssize_t n; (c.peer != Peer::ReadsPartThenCloses || got < 1000) && (n = recv(s, buf, sizeof buf, 0)) > 0;)
          got += static_cast<size_t>(n);
        // What it leaves unread is there when it goes.
        while (c.peer == Peer::ReadsPartThenCloses && !sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (c.peer == Peer::ReadsAllThenResets) {
        // Linger switched on with a time of zero makes close send a reset even though everything
        // was read.
        linger hard{1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      close(s);
    });
    int sock = 0, err = 0;
    wirelink_client* client =
        wirelink_tcp_client_open_ex(WIRELINK_AF_INET, "127.0.0.1", listening.port(), 2000, 10000, &sock, &err);
    ASSERT_NE(client, nullptr);
    const std::string bytes(c.bytes, 'b');
    EXPECT_EQ(wirelink_tcp_client_send(client, bytes.data(), static_cast<int>(bytes.size()), &err), 0);
    sent = true;
    // The callback returns 0, which ends the wait. The unary plus turns the lambda into a plain
    // function pointer, giving both branches of the conditional a pointer type.
    auto stopped = [](void*) { return 0; };
    // The short wait is for the peer that just stays silent; with 20 seconds in the stopped case,
    // the callback and not the clock has to end it.
    const int rc = wirelink_tcp_client_finish_read(client, c.peer == Peer::ReadsNothing ? 300 : 20000,
                                                   c.peer == Peer::ReadsNothingStopped ? +stopped : nullptr, nullptr,
                                                   &err);
    // Set before the checks and before the join, because a stalled peer loops until it sees this
    // flag.
    done = true;
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(err, c.error);
    wirelink_tcp_client_close(client);
    peer.join();
  }
}

}  // namespace
