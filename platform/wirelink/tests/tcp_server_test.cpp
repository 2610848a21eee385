/*
 * Tests the TCP server over real loopback connections: dispatch to handlers, packet framing,
 * time-outs, limits on connections and workers, admission, and shutdown. Handlers run on the
 * server's threads, so tests pass results back through atomics, under a mutex or in the reply
 * itself. A reply that has been read proves that the server took the connection and handled its
 * packet, and many tests use it as the step that fixes the order of events. Tests on places and
 * limits use different 127.0.0.x source addresses to stand for different peers.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/wirelink/tcp.h"
#include "platform/wirelink/tests/wire_helpers.h"
#include "tests/support/hostile.h"

namespace {

using namespace wiretest;

// Answers every packet with the same packet as a reply (kind 2).
void echo(wirelink_server*, wirelink_conn* c, const unsigned char* p, int n) {
  // The packet is copied because the input is read-only. Its length field stays valid, since the
  // reply has the same size.
  Bytes reply(p, p + n);
  reply[0] = 2;
  c->send(c, reply.data(), n, 0, 0);
}

// Twelve clients run side by side, each sending its next request after the previous reply. Any
// mix-up between connections, or within one, shows as a reply that differs from its request.
TEST(TcpServer, ServesConcurrentClientsEachInItsOwnOrder) {
  TestServer server(echo, 32);
  const int clients = 12, perClient = 200;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      Client c(server.port());
      if (!c.ok()) return;
      int ok = 0;
      for (int i = 0; i < perClient; ++i) {
        Bytes body = {static_cast<unsigned char>(t), static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8)};
        // Lengths run from 1 to 2998: round 0 leaves just the client number, round 81 gives 1 +
        // 2997. The second and third bytes hold the round, so replies of one client can be told
        // apart.
        body.resize(static_cast<size_t>(1 + (i * 37) % 3000), 0xAB);  // lengths up to ~3000 bytes
        body[0] = static_cast<unsigned char>(t);
        Bytes req = packet(1, body);
        if (c.send(req) != 0) return;
        Bytes rep;
        if (c.recv(rep) != 0 || rep.size() != req.size()) return;
        // Byte 0 is left out of the comparison because the echo changes it from 1 to 2.
        if (rep[0] != 2 || !std::equal(req.begin() + 1, req.end(), rep.begin() + 1)) return;
        ++ok;
      }
      // A thread that returned early never gets here, so the total falls short of the number of
      // clients.
      if (ok == perClient) ++good;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), clients);
}

// The handler is a meeting point: each call waits up to 5 seconds until four are inside. A server
// that ran its callbacks one after another would let them time out and answer 0.
TEST(TcpServer, RunsCallbacksOfDifferentConnectionsAtTheSameTime) {
  const int n = 4;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  TestServer server([&](wirelink_server*, wirelink_conn* c, const unsigned char* p, int len) {
    std::unique_lock<std::mutex> g(mu);
    ++inside;
    cv.notify_all();
    bool all = cv.wait_for(g, std::chrono::seconds(5), [&] { return inside >= n; });
    // Released before the reply is sent, as sending touches none of the shared state.
    g.unlock();
    Bytes reply(p, p + len);
    reply[8] = all ? 1 : 0;
    c->send(c, reply.data(), len, 0, 0);
  });
  std::vector<std::thread> threads;
  std::atomic<int> together{0};
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&] {
      // The client waits 10 seconds, longer than the handler's 5, so a failed meeting arrives as a
      // reply with 0 and not as a client time-out.
      Client c(server.port());
      Bytes rep;
      if (c.send(packet(1, {0})) == 0 && c.recv(rep, 10000) == 0 && rep[8] == 1) ++together;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(together.load(), n);
}

// The handler is called for the first packet and pulls the other two itself from the same
// connection. The reply carries how many numbers it saw and their order.
TEST(TcpServer, HandlerReadsFurtherPacketsOfItsOwnConnection) {
  std::atomic<int> dispatched{0};
  std::atomic<int> fromOtherThread{-1};
  TestServer server([&](wirelink_server* s, wirelink_conn* c, const unsigned char* p, int len) {
    ++dispatched;
    std::vector<int> numbers = {p[8]};
    unsigned char buf[WIRELINK_MAX_PACKET];
    // Joined before the handler reads on, so the two reads never overlap. The foreign read must
    // also not swallow packet 2, or the sequence checked below would be broken.
    std::thread([&] { fromOtherThread = wirelink_tcp_recv_server_data(s, c->handle, buf, 100); }).join();
    while (numbers.back() < 3) {
      int n = wirelink_tcp_recv_server_data(s, c->handle, buf, 0);
      // A result of at most 8 has no body byte to look at, so the handler gives up and the client
      // gets no reply.
      if (n <= 8) return;
      numbers.push_back(buf[8]);
    }
    Bytes reply(p, p + len);
    reply[0] = 2;
    reply[8] = static_cast<unsigned char>(numbers.size());
    // The digits show the order in one byte: 1, 2, 3 gives 123.
    reply[9] = static_cast<unsigned char>(numbers[0] * 100 + numbers[1] * 10 + numbers[2]);
    c->send(c, reply.data(), len, 0, 0);
  });
  Client c(server.port());
  // All three packets in one write: the transport still hands them over one by one.
  Bytes all;
  for (unsigned char i = 1; i <= 3; ++i) {
    Bytes p = packet(3, {i, 0});
    all.insert(all.end(), p.begin(), p.end());
  }
  ASSERT_EQ(c.send(all), 0);
  Bytes rep;
  ASSERT_EQ(c.recv(rep), 0);
  EXPECT_EQ(rep[8], 3);
  EXPECT_EQ(rep[9], 123);
  EXPECT_EQ(dispatched.load(), 1) << "packets read by the handler never reach the dispatch";
  EXPECT_EQ(fromOtherThread.load(), 0) << "another thread cannot read the connection";
  // The connection goes on serving after the handler.
  ASSERT_EQ(c.send(packet(3, {1, 0})), 0);
}

TEST(TcpServer, RecvServerDataTimesOut) {
  std::atomic<int> result{-1};
  // The lower bound on this time shows that the call really waited and did not return 0 at once.
  std::atomic<long> elapsed{0};
  TestServer server([&](wirelink_server* s, wirelink_conn* c, const unsigned char*, int) {
    unsigned char buf[WIRELINK_MAX_PACKET];
    auto t0 = std::chrono::steady_clock::now();
    result = wirelink_tcp_recv_server_data(s, c->handle, buf, 150);
    elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - t0).count());
  });
  Client c(server.port());
  ASSERT_EQ(c.send(packet(1)), 0);
  ASSERT_TRUE(waitFor([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 0);
  EXPECT_GE(elapsed.load(), 140);
}

TEST(TcpServer, GivesThePeerAddressAndAHandle) {
  std::string peer;
  int handle = 0;
  std::atomic<bool> seen{false};
  TestServer server([&](wirelink_server*, wirelink_conn* c, const unsigned char* p, int n) {
    peer = c->peer_addr;
    handle = c->handle;
    // Stored after the address and the handle; a test that reads true from this atomic also sees
    // those two plain variables.
    seen = true;
    // The echo does not use its server argument, so null will do here.
    echo(nullptr, c, p, n);
  });
  Client c(server.port());
  ASSERT_EQ(c.send(packet(1)), 0);
  Bytes rep;
  ASSERT_EQ(c.recv(rep), 0);
  ASSERT_TRUE(seen.load());
  EXPECT_EQ(peer, "127.0.0.1");
  EXPECT_GT(handle, 0);
}

// The valid range is 8 to 4096 bytes, and both ends are tested along with the nearest invalid
// values. A bad length must close the connection before the handler is called, so the count ends
// at 2, one for each served case.
TEST(TcpServer, BadPacketLengthClosesTheConnection) {
  std::atomic<int> dispatched{0};
  TestServer server([&](wirelink_server* s, wirelink_conn* c, const unsigned char* p, int n) {
    ++dispatched;
    echo(s, c, p, n);
  });
  struct {
    int length;
    bool served;
  } cases[] = {{0, false}, {7, false}, {4097, false}, {65535, false}, {8, true}, {4096, true}};
  for (auto& k : cases) {
    Client c(server.port());
    // For a bad length just the header is sent: the server has to judge by the length field
    // without waiting for the bytes it announces. A good length is backed by a packet of that
    // size.
    Bytes p(static_cast<size_t>(k.served ? k.length : 8), 0);
    p[0] = 1;
    p[6] = static_cast<unsigned char>(k.length >> 8);
    p[7] = static_cast<unsigned char>(k.length);
    ASSERT_EQ(c.send(p), 0);
    Bytes rep;
    int rc = c.recv(rep, 5000);
    if (k.served) {
      EXPECT_EQ(rc, 0) << k.length;
      EXPECT_EQ(static_cast<int>(rep.size()), k.length);
    } else {
      EXPECT_EQ(rc, WIRELINK_E_CLOSED) << k.length;
    }
  }
  EXPECT_EQ(dispatched.load(), 2);
}

TEST(TcpServer, EnforcesTheConnectionLimit) {
  TestServer server(echo, 2);
  Bytes rep;
  // Held by pointer so that the test can close this connection in the middle, while the others
  // stay open.
  auto c1 = std::make_unique<Client>(server.port());
  Client c2(server.port());
  ASSERT_EQ(c1->send(packet(1)), 0);
  // Waiting for the echo makes sure that the place is taken before the third client arrives.
  ASSERT_EQ(c1->recv(rep), 0);
  ASSERT_EQ(c2.send(packet(1)), 0);
  ASSERT_EQ(c2.recv(rep), 0);

  // Both places hold admitted connections: a third waits in the backlog, unserved, not turned away.
  Client c3(server.port());
  ASSERT_TRUE(c3.ok());
  ASSERT_EQ(c3.send(packet(1)), 0);
  EXPECT_EQ(c3.recv(rep, 300), WIRELINK_E_TIMEOUT);

  // A place that frees up is given to the one waiting.
  c1.reset();
  // Nothing is sent again: the packet from before waited in the kernel's buffer, and its echo now
  // comes through.
  EXPECT_EQ(c3.recv(rep, 5000), 0);
}

TEST(TcpServer, ClosesIdleConnections) {
  TestServer server(echo);
  wirelink_server_set_idle_timeout(server.get(), 200);
  // The half packet announces 20 bytes and delivers 10. Having started a packet must not protect a
  // connection from the idle time-out.
  struct {
    const char* what;
    Bytes sent;
  } cases[] = {{"nothing sent", {}}, {"half a packet", {1, 3, 1, 1, 0, 1, 0, 20, 1, 2}}};
  for (auto& k : cases) {
    Client c(server.port());
    if (!k.sent.empty()) {
      ASSERT_EQ(c.send(k.sent), 0);
    }
    auto t0 = std::chrono::steady_clock::now();
    Bytes rep;
    EXPECT_EQ(c.recv(rep, 10000), WIRELINK_E_CLOSED) << k.what;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 5000) << k.what;
  }
}

// A handler that waits for a further packet of its request waits no longer than the connection's own
// time-outs, whatever wait it asks for: the idle time-out, and for a connection not admitted yet its
// admission time.
TEST(TcpServer, AFurtherPacketIsAwaitedWithinTheConnectionsTimeOuts) {
  // The handler asks for 60 seconds, and each row sets which time-out should cut that short. In
  // the last row the admission time is 100 ms, yet at least 550 ms must pass: once admitted, the
  // connection is bound by the idle time of 600 ms. An idle time of 60000 in the second row leaves
  // the admission time as the one that ends the wait.
  struct {
    const char* what;
    int idleMs, admissionMs;
    bool admit;
    int atLeastMs;  // the wait that must still be given
  } cases[] = {{"the idle time-out", 300, 0, false, 250},
               {"the admission time of a connection not admitted", 60000, 300, false, 0},
               {"an admitted connection: the idle time-out", 600, 100, true, 550}};
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::atomic<long> waitedMs{-1};
    TestServer server([&](wirelink_server* s, wirelink_conn* c, const unsigned char*, int) {
      if (k.admit) wirelink_conn_admit(c);
      unsigned char buf[WIRELINK_MAX_PACKET];
      const auto t0 = std::chrono::steady_clock::now();
      const int got = wirelink_tcp_recv_server_data(s, c->handle, buf, 60000);
      // -1 means that the handler has not finished. Anything other than a plain time-out becomes
      // -2, which ends the wait below and then fails the lower bound.
      waitedMs = got == 0 ? std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
                          : -2;
    });
    wirelink_server_set_idle_timeout(server.get(), k.idleMs);
    wirelink_server_set_admission_timeout(server.get(), k.admissionMs);
    Client c(server.port());
    ASSERT_EQ(c.send(packet(1)), 0);
    ASSERT_TRUE(waitFor([&] { return waitedMs.load() != -1; }, 30000));
    EXPECT_GE(waitedMs.load(), k.atLeastMs) << "no packet came";
    EXPECT_LT(waitedMs.load(), 10000) << "not the minute asked for";
  }
}

// The share of 3 is far below the limit of 16 places, so the fourth connection can be refused for
// its address alone. Unlike a newcomer to a full server, it is closed and not left waiting.
TEST(TcpServer, OneAddressHoldsAtMostItsShare) {
  TestServer server(echo, 16);
  wirelink_server_set_max_per_address(server.get(), 3);
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(qarv::test::connectFrom(server.port(), "127.0.0.2"));
    ASSERT_GE(held.back(), 0);
  }
  // Served: each of the three gets its echo.
  for (int fd : held) {
    Bytes p = packet(1, {7});
    ASSERT_EQ(::send(fd, p.data(), p.size(), 0), static_cast<ssize_t>(p.size()));
    unsigned char reply[16];
    // MSG_WAITALL keeps reading until the whole 9-byte echo is there, so a split delivery does not
    // look like a failure.
    ASSERT_EQ(::recv(fd, reply, p.size(), MSG_WAITALL), static_cast<ssize_t>(p.size()));
  }
  int fourth = qarv::test::connectFrom(server.port(), "127.0.0.2");
  ASSERT_GE(fourth, 0) << "the kernel accepts; the server closes it at once";
  EXPECT_TRUE(qarv::test::closedByPeer(fourth, 5000));
  ::close(fourth);

  // Another address is served meanwhile.
  Client other(server.port());
  Bytes rep;
  ASSERT_EQ(other.send(packet(1)), 0);
  EXPECT_EQ(other.recv(rep), 0);

  // A place that frees up goes to the same address again.
  ::close(held.back());
  held.pop_back();
  // Tried repeatedly because the server notices the closed connection a little later than the test
  // closes it. Each try uses a fresh connection and closes it again, so failed tries do not use up
  // the share.
  EXPECT_TRUE(waitFor([&] {
    int fd = qarv::test::connectFrom(server.port(), "127.0.0.2");
    Bytes p = packet(1);
    unsigned char reply[16];
    bool served = fd >= 0 && ::send(fd, p.data(), p.size(), 0) == static_cast<ssize_t>(p.size()) &&
                  ::recv(fd, reply, p.size(), MSG_WAITALL) == static_cast<ssize_t>(p.size());
    if (fd >= 0) ::close(fd);
    return served;
  }));
  for (int fd : held) ::close(fd);
}

// A packet sent on `fd` and its echo read back.
bool served(int fd) {
  Bytes p = packet(1, {7});
  unsigned char reply[16];
  // The server may have closed this connection already. MSG_NOSIGNAL turns that into an error
  // return, where a plain send could end the test process with SIGPIPE.
  return fd >= 0 && ::send(fd, p.data(), p.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(p.size()) &&
         ::recv(fd, reply, p.size(), MSG_WAITALL) == static_cast<ssize_t>(p.size());
}

// Whether a packet sent on `fd` is echoed within `ms`.
bool servedWithin(int fd, int ms) {
  // Split into seconds and microseconds: 300 ms becomes 0 and 300000, 5000 ms becomes 5 and 0.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  // The limit stays on the socket after the call and also bounds later reads until it is set anew.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return served(fd);
}

// With admission on, the owner admits connections (body byte 1), ends them (2), or neither (0).
void admitting(wirelink_server* s, wirelink_conn* c, const unsigned char* p, int n);

// Which of `held` the server closed: its index, -1 for none, -2 for more than one.
int closedOne(const std::vector<int>& held, int expected) {
  // A first closed connection stores its index; a second turns that into -2, and further ones keep
  // it there. A caller comparing with one index thus also learns that no other connection was
  // closed.
  int found = -1;
  for (size_t i = 0; i < held.size(); ++i) {
    // The expected one gets a loaded machine's time; the others a short look.
    if (!qarv::test::closedByPeer(held[i], static_cast<int>(i) == expected ? 5000 : 200)) continue;
    found = found == -1 ? static_cast<int>(i) : -2;
  }
  return found;
}

// The server has three places and they are filled one by one, so the index in the list is also the
// age. Some connections prove themselves by an admitting packet, the others stay silent. The
// newcomer must displace the oldest unproven one, whichever address it comes from: with the first
// proved, index 1 goes. If all are proved, nobody goes and the newcomer waits.
TEST(TcpServer, AtTheLimitANewcomerTakesThePlaceOfTheUnprovenConnectionThatWaitedLongest) {
  struct Case {
    const char* what;
    std::vector<std::string> from;  // the held connections, in the order they came
    std::vector<bool> proved;       // each sent a packet that admitted it
    std::string newcomer;
    int givesWay;                   // the index of the held connection that goes; -1 none: the newcomer waits
  };
  const Case cases[] = {
      {"one connection from each address", {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, {false, false, false},
       "127.0.0.3", 0},
      {"three from one address, a newcomer of its own", {"127.0.0.2", "127.0.0.2", "127.0.0.2"},
       {false, false, false}, "127.0.0.2", 0},
      {"the oldest proved itself", {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, {true, false, false}, "127.0.0.5", 1},
      {"every one proved itself", {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, {true, true, true}, "127.0.0.5", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TestServer server(admitting, 3);
    // A minute is far longer than the test, so a connection that closes was displaced and did not
    // run out of admission time.
    wirelink_server_set_admission_timeout(server.get(), 60000);
    std::vector<int> held;
    for (size_t i = 0; i < k.from.size(); ++i) {
      held.push_back(qarv::test::connectFrom(server.port(), k.from[i]));
      ASSERT_GE(held.back(), 0);
      // Built for each connection but sent just by the proved ones. Their echo is read before the
      // next connection is made, so the admission is settled by the time the newcomer arrives.
      Bytes p = packet(1, {static_cast<unsigned char>(k.proved[i] ? 1 : 0)});
      unsigned char reply[16];
      if (k.proved[i]) {
        ASSERT_EQ(::send(held.back(), p.data(), p.size(), 0), static_cast<ssize_t>(p.size()));
        ASSERT_EQ(::recv(held.back(), reply, p.size(), MSG_WAITALL), static_cast<ssize_t>(p.size()));
      }
    }
    int newcomer = qarv::test::connectFrom(server.port(), k.newcomer);
    ASSERT_GE(newcomer, 0);
    // Where nobody gives way, the 300 ms run out without an echo, but the packet has been sent and
    // stays queued.
    EXPECT_EQ(servedWithin(newcomer, k.givesWay >= 0 ? 5000 : 300), k.givesWay >= 0);
    EXPECT_EQ(closedOne(held, k.givesWay), k.givesWay);
    if (k.givesWay < 0) {
      // It waited in the backlog and is served once a place frees.
      ::close(held[0]);
      // Marks the descriptor as closed, so that the cleanup loop does not close it twice; the
      // number could belong to another socket by then.
      held[0] = -1;
      unsigned char reply[16];
      timeval tv{5, 0};
      setsockopt(newcomer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      // Nine bytes are the 8-byte header and one body byte: the echo of the packet that
      // servedWithin sent earlier.
      EXPECT_EQ(::recv(newcomer, reply, 9, MSG_WAITALL), 9);
    }
    ::close(newcomer);
    for (int fd : held)
      if (fd >= 0) ::close(fd);
  }
}

// Both places are taken by connections that were never admitted, which would otherwise have to
// give way. What protects them is that a handler is working on their request. The newcomer is left
// connected and unanswered until a place frees.
TEST(TcpServer, ANewcomerWaitsWhileEveryPlaceServesARequestAndIsServedAfter) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> holding{0};
  // Body byte 3 holds the worker until released, as a request that waits on the database does.
  TestServer server([&](wirelink_server* s, wirelink_conn* c, const unsigned char* p, int n) {
    if (n > 8 && p[8] == 3) {
      ++holding;
      std::unique_lock<std::mutex> g(mu);
      cv.wait(g, [&] { return release; });
    }
    echo(s, c, p, n);
  }, 2);
  wirelink_server_set_admission_timeout(server.get(), 60000);
  std::vector<int> held;
  for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
    held.push_back(qarv::test::connectFrom(server.port(), from));
    Bytes p = packet(1, {3});
    // No reply is read here, because the handler does not answer until it is released.
    ASSERT_EQ(::send(held.back(), p.data(), p.size(), 0), static_cast<ssize_t>(p.size()));
  }
  // Until both handlers are inside, a connection would still count as one without a running
  // request and could be displaced.
  ASSERT_TRUE(waitFor([&] { return holding.load() == 2; }));
  // Neither may give way: the newcomer is neither turned away nor served while both are served.
  int newcomer = qarv::test::connectFrom(server.port(), "127.0.0.1");
  ASSERT_GE(newcomer, 0);
  EXPECT_FALSE(servedWithin(newcomer, 300));
  // A short look is enough: the wait just before gave the server time to close it.
  EXPECT_FALSE(qarv::test::closedByPeer(newcomer, 0));
  {
    // Set under the mutex so that a handler between its check of the flag and its wait cannot miss
    // the wake-up.
    std::lock_guard<std::mutex> g(mu);
    release = true;
  }
  cv.notify_all();
  for (int fd : held) {
    unsigned char reply[16];
    EXPECT_EQ(::recv(fd, reply, 9, MSG_WAITALL), 9) << "the requests are answered";
    ::close(fd);
  }
  unsigned char reply[16];
  timeval tv{5, 0};
  setsockopt(newcomer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The packet went out during the failed attempt above; its echo arrives once closing the held
  // connections has freed a place.
  EXPECT_EQ(::recv(newcomer, reply, 9, MSG_WAITALL), 9) << "served once a place freed";
  ::close(newcomer);
}

// Of the four places one is kept for 127.0.0.1. Connections from elsewhere compete for the other
// three, and the kept address is neither displaced nor crowded out, even while its connection is
// silent and the oldest of all.
TEST(TcpServer, AKeptAddressKeepsItsPlaceAndItsConnectionsNeverGiveWay) {
  TestServer server(admitting, 4);
  wirelink_server_set_admission_timeout(server.get(), 60000);
  const char* kept[] = {"127.0.0.1"};
  wirelink_server_keep_places(server.get(), kept, 1, 1);
  // The kept address's silent connection first, then three from elsewhere: the server is full.
  int keptFd = qarv::test::connectFrom(server.port(), "127.0.0.1");
  std::vector<int> others;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) others.push_back(qarv::test::connectFrom(server.port(), from));
  // A newcomer from elsewhere takes the place of the oldest of the others, not of the older kept one.
  int fifth = qarv::test::connectFrom(server.port(), "127.0.0.5");
  EXPECT_TRUE(servedWithin(fifth, 5000));
  EXPECT_EQ(closedOne(others, 0), 0);
  // The kept connection came first, so going by age alone would have closed it in place of the
  // first of the others.
  EXPECT_FALSE(qarv::test::closedByPeer(keptFd, 200));
  // With the kept connection gone, its place stays free: the others' next newcomer again displaces
  // the oldest of theirs (as it would were the close not seen yet), and the kept address's newcomer
  // takes the free place.
  ::close(keptFd);
  // Removes the entry that was just displaced, so index 0 is again the oldest of the remaining
  // ones.
  others.erase(others.begin());
  int sixth = qarv::test::connectFrom(server.port(), "127.0.0.6");
  EXPECT_TRUE(servedWithin(sixth, 5000));
  EXPECT_EQ(closedOne(others, 0), 0);
  int keptAgain = qarv::test::connectFrom(server.port(), "127.0.0.1");
  EXPECT_TRUE(servedWithin(keptAgain, 5000));
  // The returning kept address must not have cost anyone a place: the two newcomers and the last
  // of the original three are all still connected.
  EXPECT_EQ(closedOne({fifth, sixth, others[1]}, -1), -1);
  for (int fd : {fifth, sixth, keptAgain, others[0], others[1]}) ::close(fd);
}

// Opens many short connections against a limit of 1000 places but just 4 workers. The handler
// records the thread it runs on, so the number of different ids shows how many threads did the
// work.
TEST(TcpServer, AFloodOfConnectionsRunsOnTheBoundedPoolNeverAThreadEach) {
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::atomic<int> calls{0};
  TestServer server([&](wirelink_server*, wirelink_conn*, const unsigned char*, int) {
    {
      // Handlers run on several threads at once, and a set must not be changed by two of them
      // together.
      std::lock_guard<std::mutex> g(mu);
      threads.insert(std::this_thread::get_id());
    }
    // Raised after the id is stored, so once the count reaches the number sent, the ids of those
    // calls are in the set.
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }, 1000);
  wirelink_server_set_max_workers(server.get(), 4);
  // Each connection sends one packet and goes, from four addresses at once.
  const Bytes p = packet(1, {1});
  const std::vector<std::string> sources = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  const int sent =
      qarv::test::floodOnePacketConnections(server.port(), sources, 250, std::string(p.begin(), p.end()), getpid()).sent;
  EXPECT_GT(sent, 900);
  // Compared with the number really sent, since a few connections of the flood may fail on the
  // way; the check above sets how many must get through.
  EXPECT_TRUE(waitFor([&] { return calls.load() >= sent; }, 20000)) << calls.load() << " of " << sent;
  EXPECT_LE(threads.size(), 4u);
  EXPECT_LE(wirelink_server_workers(server.get()), 4);
  // Still serving.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Read after a pause that lets the last calls of the flood finish, so a later rise comes from
  // the new client.
  const int before = calls.load();
  Client c(server.port());
  ASSERT_EQ(c.send(packet(1)), 0);
  EXPECT_TRUE(waitFor([&] { return calls.load() > before; }));
}

// With admission on, the owner admits connections (body byte 1), ends them (2), or neither (0).
void admitting(wirelink_server* s, wirelink_conn* c, const unsigned char* p, int n) {
  // The admission comes before the echo, so a client that has read its reply knows that it is
  // admitted.
  if (n > 8 && p[8] == 1) wirelink_conn_admit(c);
  // Returns without an echo: an ended connection gets no answer.
  if (n > 8 && p[8] == 2) return wirelink_conn_end(c);
  echo(s, c, p, n);
}

// With an admission time of 300 ms, six rounds of 100 ms take a connection to twice that limit.
// Traffic alone must not extend the stay, so the connection that was never admitted is cut off
// even though it is answered at first.
TEST(TcpServer, WithAdmissionOnlyAdmittedConnectionsStay) {
  TestServer server(admitting);
  wirelink_server_set_admission_timeout(server.get(), 300);
  struct {
    const char* what;
    unsigned char first;
    bool answered;
    bool stays;  // still served after twice the admission time, though it sent something every 100 ms
  } cases[] = {{"never admitted", 0, true, false}, {"admitted", 1, true, true}, {"ended", 2, false, false}};
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    Client c(server.port());
    ASSERT_EQ(c.send(packet(1, {k.first})), 0);
    Bytes rep;
    EXPECT_EQ(c.recv(rep, 2000) == 0, k.answered);
    bool served = true;
    for (int i = 0; i < 6 && served; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The later packets carry 0 and so admit nothing; whether the connection stays depends on
      // its first packet alone.
      served = c.send(packet(1, {0})) == 0 && c.recv(rep, 2000) == 0;
    }
    EXPECT_EQ(served, k.stays);
  }
}

// Here the held connections have all sent a packet and been answered. That does not secure a
// place: without admission one of them still gives way, and with it the newcomer has to wait.
TEST(TcpServer, WithAdmissionANewcomerTakesThePlaceOfANotAdmittedConnectionThatSentPackets) {
  struct {
    const char* what;
    unsigned char held;  // what the held connections sent
    bool newcomerServed;
  } cases[] = {{"held connections not admitted give way", 0, true}, {"admitted ones keep their places", 1, false}};
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    TestServer server(admitting, 3);
    wirelink_server_set_admission_timeout(server.get(), 60000);
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) {
      held.push_back(qarv::test::connectFrom(server.port(), "127.0.0.2"));
      Bytes p = packet(1, {k.held});
      unsigned char reply[16];
      ASSERT_EQ(::send(held.back(), p.data(), p.size(), 0), static_cast<ssize_t>(p.size()));
      // Reading the echo makes sure that the request is finished, as a connection with a running
      // request would not give way.
      ASSERT_EQ(::recv(held.back(), reply, p.size(), MSG_WAITALL), static_cast<ssize_t>(p.size()));
    }
    int newcomer = qarv::test::connectFrom(server.port(), "127.0.0.1");
    EXPECT_EQ(servedWithin(newcomer, k.newcomerServed ? 5000 : 300), k.newcomerServed);
    int closed = 0;
    for (int fd : held) closed += qarv::test::closedByPeer(fd, 200) ? 1 : 0;
    // Exactly one goes for one newcomer; the other two keep their places even though they are not
    // admitted either.
    EXPECT_EQ(closed, k.newcomerServed ? 1 : 0);
    ::close(newcomer);
    for (int fd : held) ::close(fd);
  }
}

// Closes the server while one handler waits in a receive, another polls the stop flag and a third
// connection is idle. Close has to wake the first, let both run to their end and return after
// that.
TEST(TcpServer, CloseEndsConnectionsAndNoCallbackRunsAfterIt) {
  std::atomic<int> calls{0};
  std::atomic<int> running{0};
  std::atomic<bool> waiting{false}, looping{false};
  TestServer server([&](wirelink_server* s, wirelink_conn* c, const unsigned char* p, int) {
    ++calls;
    ++running;
    unsigned char buf[WIRELINK_MAX_PACKET];
    // Byte 3 of the packet picks the behaviour, so the requests built with packet(1) and packet(2)
    // take different branches.
    if (p[3] == 1) {  // waits for a further packet that never comes
      waiting = true;
      wirelink_tcp_recv_server_data(s, c->handle, buf, 60000);
    } else if (p[3] == 2) {  // a long handler that watches the stop flag
      looping = true;
      while (!wirelink_server_stopping(s)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Keeps the handler running a little after its wait has ended; a close that returned too early
    // would then find the count above zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --running;
  });
  Client a(server.port()), b(server.port()), idle(server.port());
  ASSERT_EQ(a.send(packet(1)), 0);
  ASSERT_EQ(b.send(packet(2)), 0);
  // Both handlers must be in their loops before the close, or the test would not cover ending
  // them.
  ASSERT_TRUE(waitFor([&] { return waiting.load() && looping.load(); }));

  auto t0 = std::chrono::steady_clock::now();
  server.close();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // The first handler asked to wait for 60 seconds, so a quick return shows that close interrupted
  // it.
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(running.load(), 0) << "close returned while a callback ran";
  EXPECT_EQ(wirelink_server_port(server.get()), 0);

  int before = calls.load();
  // The result is ignored: the server's side is gone, but a first send can still succeed locally.
  // What counts is that nothing is received and no handler runs.
  idle.send(packet(3));
  Bytes rep;
  EXPECT_NE(idle.recv(rep, 2000), 0);
  Client late(server.port());
  EXPECT_FALSE(late.ok());
  EXPECT_EQ(calls.load(), before);
}

// Uses one server object throughout: a failed open must leave it usable, a second open while it
// runs must be refused, and after a close it must open and serve again.
TEST(TcpServer, OpenFailsOnAPortInUseAndCanBeRetriedElsewhere) {
  TestServer first(echo);
  wirelink_server* s = wirelink_server_create(echo, nullptr);
  int err = 0;
  int rc = wirelink_server_open(s, 1, "127.0.0.1", first.port(), 10, &err);
  EXPECT_EQ(rc, WIRELINK_E_BIND);
  char text[256] = {};
  std::string msg = wirelink_get_last_error(rc, err, text);
  EXPECT_NE(msg.find("Address already in use"), std::string::npos) << msg;

  // Each row has at least one bad argument: an unknown family, a port above 65535, a limit of 0 or
  // a name that cannot be resolved, as the .invalid domain is reserved for that.
  struct {
    int family;
    const char* addr;
    int port;
    int limit;
  } bad[] = {{0, "", 0, 0}, {3, "127.0.0.1", 1000, 10}, {1, "127.0.0.1", 70000, 10}, {1, "127.0.0.1", 1000, 0},
             {1, "not-an-address.invalid", 1000, 10}};
  for (auto& b : bad) EXPECT_NE(wirelink_server_open(s, b.family, b.addr, b.port, b.limit, &err), 0) << b.family;

  // Port 0 lets the system choose a free one, so the real number has to be asked for afterwards.
  EXPECT_EQ(wirelink_server_open(s, 1, "127.0.0.1", 0, 10, &err), 0);
  int port = wirelink_server_port(s);
  EXPECT_GT(port, 0);
  // The refused open must not disturb the running listener, which the client below confirms on the
  // port read before.
  EXPECT_EQ(wirelink_server_open(s, 1, "127.0.0.1", 0, 10, &err), WIRELINK_E_RUNNING);
  {
    Client c(port);
    Bytes rep;
    ASSERT_EQ(c.send(packet(1)), 0);
    EXPECT_EQ(c.recv(rep), 0);
  }
  // Closed, then opened again: serves as before.
  wirelink_server_close(s);
  EXPECT_EQ(wirelink_server_open(s, 1, "127.0.0.1", 0, 10, &err), 0);
  Client again(wirelink_server_port(s));
  Bytes rep;
  ASSERT_EQ(again.send(packet(1)), 0);
  EXPECT_EQ(again.recv(rep), 0);
  wirelink_server_destroy(s);
}

TEST(TcpServer, Ipv6ListenerOnEveryAddressTakesIpv4Clients) {
  wirelink_server* s = wirelink_server_create(echo, nullptr);
  int err = 0;
  // Family 2 is combined with the IPv4 wildcard address, which here stands for every address. A
  // machine without IPv6 fails at this point, and the server object has to be freed before the
  // test is skipped.
  if (wirelink_server_open(s, 2, "0.0.0.0", 0, 10, &err) != 0) {
    wirelink_server_destroy(s);
    GTEST_SKIP() << "no IPv6 on this machine";
  }
  Client c(wirelink_server_port(s));
  Bytes rep;
  ASSERT_EQ(c.send(packet(1)), 0);
  EXPECT_EQ(c.recv(rep), 0);
  wirelink_server_destroy(s);
}

// Kept outside the test because the handler is a plain function and has no captures to count in.
std::atomic<int> defaultCalls{0};
void countingEcho(wirelink_server* s, wirelink_conn* c, const unsigned char* p, int n) {
  ++defaultCalls;
  // Shows that the process-wide server passes itself to the handler, not some other instance.
  EXPECT_EQ(s, wirelink_tcp_default_server());
  echo(s, c, p, n);
}

// Covers the calls that take no server argument. The handler is registered before the open, so it
// is in place when the first packet arrives.
TEST(TcpServer, DefaultServerCallsWorkOnOneProcessWideServer) {
  EXPECT_EQ(wirelink_winsock_startup(), 0);
  wirelink_tcp_server_dispatch_fn(countingEcho);
  int err = 0, port = 0;
  // A port that was free when asked for can be taken by another process before the open, so up to
  // 20 different ones are tried; 0 means none worked.
  for (int i = 0; i < 20 && !port; ++i) {
    int p = qarv::test::freeTcpPort();
    if (wirelink_tcp_server_open(1, "0.0.0.0", p, 100, &err) == 0) port = p;
  }
  ASSERT_NE(port, 0);
  {
    Client c(port);
    Bytes rep;
    ASSERT_EQ(c.send(packet(1)), 0);
    EXPECT_EQ(c.recv(rep), 0);
  }
  wirelink_tcp_server_close();
  // Read after the close, when no handler runs any more; the single request must have been
  // dispatched once.
  EXPECT_EQ(defaultCalls.load(), 1);
  EXPECT_FALSE(Client(port).ok());
  EXPECT_EQ(wirelink_winsock_cleanup(), 0);
}

}  // namespace
