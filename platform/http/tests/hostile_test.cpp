// Crowds, slow senders and hostile requests against the server on loopback, with a normal client
// answered while each attack runs.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/exchange.h"
#include "platform/http/handler_pool.h"
#include "platform/http/serve_policy.h"
#include "platform/http/server.h"
#include "platform/toolbelt/log.h"
#include "testclient.h"
#include "tests/support/hostile.h"
#include "tests/support/testenv.h"

using namespace httptest;
using qarv::test::connectFrom;
using qarv::test::exchangeFrom;
using qarv::test::headerOf;
using qarv::test::receiveUntilClosed;
using qarv::test::sendAll;
using qarv::test::SlowSenders;
using qarv::test::statusOf;
using qarv::test::waitFor;

namespace {

std::mutex gMu;
std::string gLastPath;

void echoPath(httpd_conn_t* conn, hrequest_t* req) {
  http_input_stream_t* in = hrequest_get_input_stream(req);
  char buf[4096];
  while (http_input_stream_is_ready(in) && http_input_stream_read(in, buf, sizeof buf) > 0) {
  }
  std::string path = hrequest_get_path(req);
  {
    std::lock_guard lk(gMu);
    gLastPath = path;
  }
  expectOk(httpd_send_header(conn, 200, "OK"));
  expectOk(http_output_stream_write_string(httpd_get_output_stream(conn), path.c_str()));
}

std::string request(const std::string& path, const std::string& extraHead = "", const std::string& body = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extraHead + "\r\n" + body;
}

int normalRequest(int port) { return statusOf(exchangeFrom(port, "127.0.0.1", request("/echo"), 5000)); }

// Lines of this process's log that hold the text.
int logLines(const std::string& text) {
  std::ifstream f(get_logfile_name());
  int n = 0;
  for (std::string line; std::getline(f, line);)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

class Hostile : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    static std::string logDir = qarv::test::makeTempDir("http_hostile_log");
    set_logfile_path(logDir.c_str());
    expectOk(httpd_register("/echo", echoPath));
  }
};

}  // namespace

TEST_F(Hostile, SlowSendersAreCutOffAtTheirDeadlineWhileOthersAreServed) {
  struct Case {
    const char* name;
    std::string opening;  // then one byte every 200 ms
    const char* logged;
  };
  const Case cases[] = {
      {"head never ends", "POST /echo HTTP/1.1\r\nHost: a\r\nX-Slow: ", "a request head from 127.0.0.2"},
      {"body never ends", "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n",
       "a request body from 127.0.0.2"},
  };
  httpd_set_max_connections(60);
  httpd_set_timeout(30);  // the idle time-out alone would never fire: a byte comes every 200 ms
  httpd_set_request_deadlines(1, 1);
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowSenders attack(port, "127.0.0.2", 10, c.opening);
    ASSERT_EQ(attack.opened(), 10);
    EXPECT_EQ(normalRequest(port), 200);
    EXPECT_TRUE(attack.waitAllClosed(4000)) << attack.closedByServer() << " of 10 closed";
    EXPECT_EQ(normalRequest(port), 200);
    EXPECT_EQ(logLines(c.logged), 1) << "one line for the ten";
  }
}

TEST_F(Hostile, CrowdsBeyondTheLimitsAreAnswered503WithRetryAfter) {
  struct Case {
    const char* name;
    int maxConnections;
    int perAddress;
    const char* crowdSource;
    const char* refusedSource;  // the next connection, answered 503
    bool othersServed;          // a client of another address is still served
    const char* logged;
  };
  const Case cases[] = {
      {"connection limit", 4, 0, "127.0.0.2", "127.0.0.3", false, "connection limit of 4 reached"},
      {"share of one address", 40, 4, "127.0.0.2", "127.0.0.2", true, "address 127.0.0.2 holds its share of 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpd_set_bind_addr("127.0.0.1");
    httpd_set_port(static_cast<uint16_t>(port));
    httpd_set_max_connections(c.maxConnections);
    httpd_set_max_connections_per_address(c.perAddress);
    httpd_set_request_deadlines(30, 30);
    expectOk(httpd_register("/echo", echoPath));
    start();
    std::vector<int> crowd;
    for (int i = 0; i < 4; ++i) {
      crowd.push_back(qarv::test::openServedConnection(port, c.crowdSource, "GET /echo HTTP/1.1\r\nHost: a\r\n\r\n"));
      ASSERT_GE(crowd.back(), 0);
    }
    for (int i = 0; i < 3; ++i) {
      std::string answer = exchangeFrom(port, c.refusedSource, request("/echo"), 3000);
      EXPECT_EQ(statusOf(answer), 503) << answer;
      EXPECT_EQ(headerOf(answer, "Retry-After"), "30");
    }
    EXPECT_EQ(normalRequest(port), c.othersServed ? 200 : 503);
    EXPECT_EQ(logLines(c.logged), 1) << "one line for several refusals";
    // Once the crowd leaves, the place is free again.
    for (int fd : crowd) close(fd);
    EXPECT_TRUE(waitFor([&] { return statusOf(exchangeFrom(port, c.refusedSource, request("/echo"), 3000)) == 200; },
                        5000));
    httpd_destroy();
  }
}

TEST_F(Hostile, RequestsThatCannotBeServedAreRefusedAtOnce) {
  auto declaring = [](const char* length) {
    return std::string("PUT /echo HTTP/1.1\r\nHost: a\r\nContent-Length: ") + length + "\r\n\r\nsome bytes";
  };
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* handlerSaw;  // the path the handler was called with; "" when it was not called
  };
  const Case cases[] = {
      {"length of 2^63", declaring("9223372036854775808"), 413, ""},
      {"length of 2^64 - 1", declaring("18446744073709551615"), 413, ""},
      {"encoded NUL in the path", request("/echo%00b"), 400, ""},
      {"encoded line feed in the path", request("/echo%0Ab"), 400, ""},
      {"encoded DEL in the path", request("/echo%7fb"), 400, ""},
      {"an encoded space is an ordinary character", request("/echo%20b"), 200, "/echo b"},
  };
  httpd_set_max_body_size(0);  // no bound of the program's own: the layer's still holds
  expectOk(httpd_register("/echo*", echoPath));
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lk(gMu);
      gLastPath.clear();
    }
    auto t0 = std::chrono::steady_clock::now();
    std::string answer = exchangeFrom(port, "127.0.0.1", c.request, 4000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << "answered at once, then closed";
    EXPECT_EQ(statusOf(answer), c.status) << answer;
    std::lock_guard lk(gMu);
    EXPECT_EQ(gLastPath, c.handlerSaw);
  }
  EXPECT_EQ(normalRequest(port), 200);
}

namespace {
std::atomic<int> gGoneSeen{0};
std::atomic<int> gStarted{0};
std::mutex gGateMu;
std::condition_variable gGateCv;
bool gGateOpen = false;

// Works in steps until its client is gone (at most 10 s).
void stepUntilGone(httpd_conn_t* conn, hrequest_t*) {
  ++gStarted;
  for (int i = 0; i < 1000; ++i) {
    if (httpd_client_gone(conn)) {
      ++gGoneSeen;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  expectOk(httpd_send_header(conn, 200, "OK"));
}

// Waits until the test opens the gate, then answers.
void gated(httpd_conn_t* conn, hrequest_t*) {
  ++gStarted;
  std::unique_lock lk(gGateMu);
  gGateCv.wait_for(lk, std::chrono::seconds(10), [] { return gGateOpen; });
  lk.unlock();
  expectOk(httpd_send_header(conn, 200, "OK"));
}

void openGate(bool open) {
  {
    std::lock_guard lk(gGateMu);
    gGateOpen = open;
  }
  gGateCv.notify_all();
}
}  // namespace

TEST_F(Hostile, WorkStopsWhenItsClientIsGone) {
  httpd_set_handler_threads(1);
  expectOk(httpd_register("/steps", stepUntilGone));
  expectOk(httpd_register("/gated", gated));
  start();
  gGoneSeen = 0;
  gStarted = 0;

  // A handler at work learns that its client left, and stops.
  int fd = connectFrom(port);
  ASSERT_TRUE(sendAll(fd, request("/steps")));
  ASSERT_TRUE(waitFor([] { return gStarted.load() == 1; }, 3000));
  close(fd);
  EXPECT_TRUE(waitFor([] { return gGoneSeen.load() == 1; }, 2000));

  // A request that waits for the only thread and whose client leaves meanwhile is never handled.
  openGate(false);
  gStarted = 0;
  int busy = connectFrom(port);
  ASSERT_TRUE(sendAll(busy, request("/gated")));
  ASSERT_TRUE(waitFor([] { return gStarted.load() == 1; }, 3000));
  int waiting = connectFrom(port);
  ASSERT_TRUE(sendAll(waiting, request("/gated")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  close(waiting);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the watch looks every 100 ms
  openGate(true);
  EXPECT_EQ(statusOf(receiveUntilClosed(busy, 5000)), 200);
  close(busy);
  EXPECT_EQ(normalRequest(port), 200);
  EXPECT_EQ(gStarted.load(), 1) << "the left request was not handled";
}

TEST_F(Hostile, ThreadsStayFixedWhileManyRequestsWait) {
  const int kThreads = 4, kRequests = 200;
  httpd_set_max_connections(kRequests + 10);
  httpd_set_max_connections_per_address(0);
  httpd_set_handler_threads(kThreads);
  expectOk(httpd_register("/gated", gated));
  start();
  openGate(false);
  gStarted = 0;
  normalRequest(port);  // the pool's threads are up
  const int before = qarv::test::threadCount(getpid());
  std::vector<int> fds;
  for (int i = 0; i < kRequests; ++i) {
    int fd = connectFrom(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, request("/gated", "", "some body")));
    fds.push_back(fd);
  }
  ASSERT_TRUE(waitFor([] { return gStarted.load() == kThreads; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(gStarted.load(), kThreads) << "the other requests wait without a thread";
  EXPECT_LE(qarv::test::threadCount(getpid()), before + 1);
  openGate(true);
  int ok = 0;
  for (int fd : fds) {
    ok += statusOf(receiveUntilClosed(fd, 10000)) == 200;
    close(fd);
  }
  EXPECT_EQ(ok, kRequests);
}

namespace {
// Admits its connection (as a program does once a client proved itself) and answers.
void admitting(httpd_conn_t* conn, hrequest_t* req) {
  httpd_conn_admit(conn);
  echoPath(conn, req);
}

std::string keptAlive(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n"; }

// Whether the server closed the connection: what it sent first is read and dropped.
bool closedByServer(int fd, int timeoutMs) {
  bool closed = false;
  receiveUntilClosed(fd, timeoutMs, &closed);
  return closed;
}

// Whether the connection still serves a request.
bool stillServed(int fd) {
  return sendAll(fd, keptAlive("/echo")) && statusOf(qarv::test::receiveAnswer(fd, 3000)) == 200;
}

// A connection gives way only once it is this old (the layer's rule), so the test lets that pass.
void letThemAge() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }
}  // namespace

TEST_F(Hostile, AtTheLimitTheUnprovenConnectionThatWaitedLongestGivesWay) {
  httpd_set_max_connections(3);
  httpd_set_max_connections_per_address(0);
  httpd_set_admission_timeout(30);  // the program admits: /admit does, /echo does not
  httpd_set_request_deadlines(30, 30);
  expectOk(httpd_register("/admit", admitting));
  start();
  const int proven = qarv::test::openServedConnection(port, "127.0.0.2", keptAlive("/admit"));
  const int first = qarv::test::openServedConnection(port, "127.0.0.3", keptAlive("/echo"));
  const int second = qarv::test::openServedConnection(port, "127.0.0.4", keptAlive("/echo"));
  ASSERT_GE(proven, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  letThemAge();
  // Each newcomer takes the place of the unproven connection accepted first, whatever its address.
  const int third = qarv::test::openServedConnection(port, "127.0.0.5", keptAlive("/echo"));
  ASSERT_GE(third, 0) << "a newcomer is served at the limit";
  EXPECT_TRUE(closedByServer(first, 3000));
  EXPECT_TRUE(stillServed(second));
  letThemAge();
  const int fourth = qarv::test::openServedConnection(port, "127.0.0.5", keptAlive("/echo"));
  ASSERT_GE(fourth, 0);
  EXPECT_TRUE(closedByServer(second, 3000));
  EXPECT_TRUE(stillServed(third));
  EXPECT_TRUE(stillServed(proven)) << "the admitted connection never gave way";
  EXPECT_EQ(logLines("that waited longest without being admitted gave way to one from 127.0.0.5"), 1)
      << "one line for both";
  for (int fd : {proven, first, second, third, fourth}) close(fd);
}

TEST_F(Hostile, AdmittedOrBusyConnectionsNeverGiveWay) {
  struct Case {
    const char* name;
    int admissionSeconds;     // 0: a whole request admits
    const char* held;         // what the connections at the limit did
    bool holderGivesWay;
  };
  const Case cases[] = {
      {"admitted by the program", 30, "/admit", false},
      {"a whole request admits where the program leaves it to the layer", 0, "/echo", false},
      {"a whole request alone does not where the program admits", 30, "/echo", true},
      {"at work in a handler", 30, "/gated", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpd_set_bind_addr("127.0.0.1");
    httpd_set_port(static_cast<uint16_t>(port));
    httpd_set_max_connections(2);
    httpd_set_max_connections_per_address(0);
    httpd_set_admission_timeout(c.admissionSeconds);
    httpd_set_request_deadlines(30, 30);
    expectOk(httpd_register("/echo", echoPath));
    expectOk(httpd_register("/admit", admitting));
    expectOk(httpd_register("/gated", gated));
    start();
    openGate(false);
    gStarted = 0;
    std::vector<int> holders;
    // From two addresses, each within an equal share of the places.
    for (int i = 0; i < 2; ++i) {
      const std::string source = i == 0 ? "127.0.0.2" : "127.0.0.4";
      if (std::string(c.held) == "/gated") {
        holders.push_back(connectFrom(port, source));
        ASSERT_TRUE(sendAll(holders.back(), keptAlive(c.held)));
        ASSERT_TRUE(waitFor([&] { return gStarted.load() == i + 1; }, 3000));
      } else {
        holders.push_back(qarv::test::openServedConnection(port, source, keptAlive(c.held)));
      }
      ASSERT_GE(holders.back(), 0);
    }
    letThemAge();
    std::string answer = exchangeFrom(port, "127.0.0.3", request("/echo"), 3000);
    EXPECT_EQ(statusOf(answer), c.holderGivesWay ? 200 : 503) << answer;
    EXPECT_EQ(closedByServer(holders[0], c.holderGivesWay ? 3000 : 200), c.holderGivesWay);
    openGate(true);
    if (std::string(c.held) == "/gated") {  // the handlers answer before their clients go
      for (int fd : holders) EXPECT_EQ(statusOf(qarv::test::receiveAnswer(fd, 5000)), 200);
    }
    for (int fd : holders) close(fd);
    httpd_destroy();
  }
}

TEST_F(Hostile, ConnectionsNotAdmittedInTimeAreClosedWhateverTheirHeadsDo) {
  httpd_set_max_connections(20);
  httpd_set_timeout(30);
  httpd_set_admission_timeout(1);
  httpd_set_request_deadlines(30, 30);  // neither deadline nor the idle time-out would fire
  expectOk(httpd_register("/admit", admitting));
  start();
  const int proven = qarv::test::openServedConnection(port, "127.0.0.2", keptAlive("/admit"));
  const int idle = qarv::test::openServedConnection(port, "127.0.0.3", keptAlive("/echo"));
  ASSERT_GE(proven, 0);
  ASSERT_GE(idle, 0);
  SlowSenders trickling(port, "127.0.0.4", 2, "POST /echo HTTP/1.1\r\nHost: a\r\nX-Slow: ");
  EXPECT_TRUE(closedByServer(idle, 4000));
  EXPECT_TRUE(trickling.waitAllClosed(4000));
  EXPECT_TRUE(stillServed(proven));
  EXPECT_EQ(logLines("was not admitted within 1 s of its accept: closed"), 1) << "one line for the three";
  close(proven);
  close(idle);
}

namespace {
// Answers every request with a challenge, after reading its body.
void challenging(httpd_conn_t* conn, hrequest_t* req) {
  http_input_stream_t* in = hrequest_get_input_stream(req);
  char buf[4096];
  while (http_input_stream_is_ready(in) && http_input_stream_read(in, buf, sizeof buf) > 0) {
  }
  expectOk(httpd_send_challenge(conn, HTTP_AUTH_BASIC, 0));
}

// Sends a request whose body of `size` bytes goes out in `chunk`-byte pieces every `stepMs`, on its
// own thread; the answer is what came back until the server closed or 20 s passed.
class SteadyBody {
 public:
  SteadyBody(int fd, const std::string& path, size_t size, size_t chunk, int stepMs)
      : thread_([=, this] {
          std::string head = "POST " + path + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(size) + "\r\n\r\n";
          if (!sendAll(fd, head)) return;
          for (size_t sent = 0; sent < size; sent += chunk) {
            std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
            if (!sendAll(fd, std::string(std::min(chunk, size - sent), 'b'))) return;
          }
          answer_ = receiveUntilClosed(fd, 20000);
        }) {}
  std::string answer() {
    if (thread_.joinable()) thread_.join();
    return answer_;
  }
  ~SteadyBody() { answer(); }

 private:
  std::string answer_;
  std::thread thread_;
};
}  // namespace

// The admission time bounds request heads: a body that keeps coming follows the body's deadline, and a
// connection answered its first challenge has a round trip for its retry.
TEST_F(Hostile, BodiesOnTheirWayAndChallengeAnswersOutliveTheAdmissionTime) {
  httpd_set_max_connections(20);
  httpd_set_timeout(30);
  httpd_set_admission_timeout(1);
  httpd_set_request_deadlines(1, 30);
  expectOk(httpd_register("/challenge", challenging));
  start();
  // 6 KB at 2 KB/s: three times the admission time.
  const int slow = connectFrom(port, "127.0.0.2");
  SteadyBody body(slow, "/echo", 6000, 200, 100);
  // A 401 at once, the retry 2.5 s later, on the same connection.
  const int challenged = connectFrom(port, "127.0.0.3");
  ASSERT_TRUE(sendAll(challenged, keptAlive("/challenge")));
  EXPECT_EQ(statusOf(qarv::test::receiveAnswer(challenged, 3000)), 401);
  const auto answered = std::chrono::steady_clock::now();
  const int idle = qarv::test::openServedConnection(port, "127.0.0.4", keptAlive("/echo"));
  ASSERT_GE(idle, 0);
  EXPECT_TRUE(closedByServer(idle, 4000)) << "a connection neither admitted nor challenged is closed";
  std::this_thread::sleep_until(answered + std::chrono::milliseconds(2500));
  EXPECT_TRUE(stillServed(challenged)) << "the retry of a challenged connection is served";
  EXPECT_EQ(statusOf(body.answer()), 200) << "the slow body is served whole";
  close(slow);
  close(challenged);
}

// At the limit a body that keeps coming and a connection waiting for its challenge's answer keep their
// places; a trickle gives way.
TEST_F(Hostile, AtTheLimitATrickleGivesWayAndSteadyBodiesAndChallengedConnectionsDoNot) {
  httpd_set_max_connections(3);
  httpd_set_max_connections_per_address(0);
  httpd_set_admission_timeout(30);
  httpd_set_request_deadlines(30, 30);
  expectOk(httpd_register("/challenge", challenging));
  start();
  const int challenged = connectFrom(port, "127.0.0.2");
  ASSERT_TRUE(sendAll(challenged, keptAlive("/challenge")));
  ASSERT_EQ(statusOf(qarv::test::receiveAnswer(challenged, 3000)), 401);
  const int steady = connectFrom(port, "127.0.0.3");
  SteadyBody body(steady, "/echo", 8000, 400, 100);  // 4 KB/s for 2 s
  SlowSenders trickle(port, "127.0.0.4", 1, "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 9000\r\n\r\n");
  ASSERT_EQ(trickle.opened(), 1);
  // A body's rate counts after its first second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const int newcomer = qarv::test::openServedConnection(port, "127.0.0.5", keptAlive("/echo"));
  EXPECT_GE(newcomer, 0) << "the trickle's place went to the newcomer";
  EXPECT_TRUE(trickle.waitAllClosed(3000));
  EXPECT_EQ(statusOf(body.answer()), 200) << "the steady body kept its place";
  EXPECT_TRUE(stillServed(challenged)) << "the challenged connection kept its place";
  close(newcomer);
  close(steady);
  close(challenged);
}

// At the limit, when no connection not admitted may give way of itself, the address holding more than
// an equal share gives up a place waiting for its challenge's answer to a newcomer from an address
// holding less; an admitted connection (a proven CPE mid-session, say behind a carrier NAT) never gives
// way, however many places its address holds.
TEST_F(Hostile, AtTheLimitAnAddressBeyondItsShareGivesWayButNeverAnAdmittedConnection) {
  struct Case {
    const char* name;
    const char* path;  // what the crowd of 127.0.0.2 did on its connections
    bool givesWay;
  } cases[] = {
      {"challenged", "/challenge", true},
      {"admitted", "/admit", false},
  };
  httpd_set_max_connections(4);
  httpd_set_max_connections_per_address(0);
  httpd_set_admission_timeout(30);
  httpd_set_request_deadlines(30, 30);
  expectOk(httpd_register("/admit", admitting));
  expectOk(httpd_register("/challenge", challenging));
  start();
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<int> crowd;
    for (int i = 0; i < 3; ++i) {
      const int fd = connectFrom(port, "127.0.0.2");
      ASSERT_TRUE(sendAll(fd, keptAlive(k.path)));
      EXPECT_EQ(statusOf(qarv::test::receiveAnswer(fd, 3000)), k.givesWay ? 401 : 200);
      crowd.push_back(fd);
    }
    const int other = qarv::test::openServedConnection(port, "127.0.0.3", keptAlive("/admit"));
    ASSERT_GE(other, 0);
    letThemAge();
    // 3 of 4 places: beyond an equal share among three addresses.
    const std::string newcomer = "127.0.0." + std::to_string(4 + round++);
    const int first = qarv::test::openServedConnection(port, newcomer, keptAlive("/admit"));
    if (k.givesWay) {
      EXPECT_GE(first, 0);
      EXPECT_TRUE(closedByServer(crowd[0], 3000)) << "the busiest address's first connection gave way";
      for (int fd : {crowd[1], crowd[2], other}) EXPECT_TRUE(stillServed(fd));
    } else {
      EXPECT_LT(first, 0) << "the newcomer waits";
      for (int fd : {crowd[0], crowd[1], crowd[2], other}) EXPECT_TRUE(stillServed(fd));
    }
    for (int fd : crowd) close(fd);
    close(other);
    if (first >= 0) close(first);
    // Every place given back before the next case.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(logLines("whose address held more than its share of the places gave way"), 1);
}

TEST(HttpShares, AnIpv6PeerCountsByItsSlash64) {
  auto v6 = [](const char* text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text, &a.sin6_addr), 1) << text;
    return qarv::http::shareOf(reinterpret_cast<sockaddr*>(&a));
  };
  auto v4 = [](const char* text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text, &a.sin_addr), 1) << text;
    return qarv::http::shareOf(reinterpret_cast<sockaddr*>(&a));
  };
  struct Case {
    const char* name;
    std::string one, other;
    bool shared;
  };
  const Case cases[] = {
      {"two hosts of one /64", v6("2001:db8:1:2::5"), v6("2001:db8:1:2:ffff:ffff:ffff:1"), true},
      {"neighbouring /64s", v6("2001:db8:1:2::5"), v6("2001:db8:1:3::5"), false},
      {"an IPv4-mapped peer is its IPv4 address", v6("::ffff:192.0.2.7"), v4("192.0.2.7"), true},
      {"two IPv4 hosts", v4("192.0.2.7"), v4("192.0.2.8"), false},
      {"loopback IPv6 is one /64 with its neighbours", v6("::1"), v6("::2"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.one == c.other, c.shared) << c.one << " / " << c.other;
  }
}

namespace {
std::vector<std::string> gServedFrom;
// Notes the peer of each request it answers, in the order they ran.
void notePeer(httpd_conn_t* conn, hrequest_t* req) {
  char peer[64] = "";
  httpd_get_peer_address(conn, peer, sizeof peer);
  {
    std::lock_guard lk(gMu);
    gServedFrom.push_back(peer);
  }
  echoPath(conn, req);
}
}  // namespace

TEST_F(Hostile, WaitingRequestsTakeTurnsByAddressProvenOrNot) {
  struct Case {
    const char* name;
    const char* opening;  // the request that makes each connection what it is; none: opened only
  };
  const Case cases[] = {
      {"connections not admitted", nullptr},
      {"admitted connections", "/admit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpd_set_bind_addr("127.0.0.1");
    httpd_set_port(static_cast<uint16_t>(port));
    httpd_set_handler_threads(1);
    httpd_set_admission_timeout(30);
    expectOk(httpd_register("/echo", echoPath));
    expectOk(httpd_register("/gated", gated));
    expectOk(httpd_register("/note", notePeer));
    expectOk(httpd_register("/admit", admitting));
    start();
    {
      std::lock_guard lk(gMu);
      gServedFrom.clear();
    }
    const std::vector<std::string> sources = {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3"};
    std::vector<int> waiting;
    for (const std::string& source : sources) {
      waiting.push_back(c.opening ? qarv::test::openServedConnection(port, source, keptAlive(c.opening))
                                  : connectFrom(port, source));
      ASSERT_GE(waiting.back(), 0);
    }
    openGate(false);
    gStarted = 0;
    const int busy = connectFrom(port, "127.0.0.9");
    ASSERT_TRUE(sendAll(busy, request("/gated")));
    ASSERT_TRUE(waitFor([] { return gStarted.load() == 1; }, 3000));
    // A crowd's requests queue for the only thread, then one from elsewhere.
    for (size_t i = 0; i < waiting.size(); ++i) {
      ASSERT_TRUE(sendAll(waiting[i], request("/note")));
      const int queued = static_cast<int>(i + 1);
      ASSERT_TRUE(waitFor([&] { return qarv::http::HandlerPool::instance().waiting() == queued; }, 3000))
          << "each queued before the next";
    }
    openGate(true);
    for (int fd : waiting) EXPECT_EQ(statusOf(receiveUntilClosed(fd, 5000)), 200);
    {
      std::lock_guard lk(gMu);
      ASSERT_EQ(gServedFrom.size(), 5u);
      EXPECT_EQ(gServedFrom[0], "127.0.0.2");
      EXPECT_EQ(gServedFrom[1], "127.0.0.3") << "the other address's turn comes second, not after the crowd";
    }
    for (int fd : waiting) close(fd);
    close(busy);
    httpd_destroy();
  }
}

namespace {
std::atomic<int> gHeadGated{0};
std::atomic<int> gLooked{0};
std::atomic<size_t> gLookedBytes{0};

// The gate of the tests' gated path, told by the request's X-Gate header what to decide.
void headGate(httpd_conn_t*, hrequest_t* req, httpd_head_verdict_t* verdict) {
  ++gHeadGated;
  const char* what = hrequest_get_header(req, "X-Gate");
  const std::string w = what ? what : "";
  if (w == "challenge") {
    verdict->challenge = 1;
    verdict->scheme = HTTP_AUTH_DIGEST;
  }
  if (w == "small" || w == "hand") verdict->max_body = 1000;
  if (w == "hand") verdict->hand_refused = 1;
  if (w == "proven") verdict->proven = 1;
  if (w == "device") verdict->proven = 2;
  if (w != "look") return;
  // A look: the second call decides by the body's first bytes.
  size_t seen = 0;
  const char* first = http_input_stream_look(hrequest_get_input_stream(req), &seen);
  if (!first) {
    verdict->look = 100;
    verdict->max_body = 100000;
    return;
  }
  ++gLooked;
  gLookedBytes = seen;
  if (std::string(first, 2) == "ok") verdict->proven = 1;
  else verdict->max_body = 50;
}

// Answers with how many body bytes it read, or the size the layer refused.
void bodySize(httpd_conn_t* conn, hrequest_t* req) {
  ++gStarted;
  http_input_stream_t* in = hrequest_get_input_stream(req);
  std::string text;
  if (const int64_t refused = http_input_stream_refused_size(in)) {
    text = "refused " + std::to_string(refused);
  } else {
    size_t total = 0;
    char buf[4096];
    for (int n; http_input_stream_is_ready(in) && (n = http_input_stream_read(in, buf, sizeof buf)) > 0;) total += n;
    text = "read " + std::to_string(total);
  }
  expectOk(httpd_send_header(conn, 200, "OK"));
  expectOk(http_output_stream_write_string(httpd_get_output_stream(conn), text.c_str()));
}

std::string gatedRequest(const std::string& gate, size_t length) {
  return "POST /gated HTTP/1.1\r\nHost: a\r\nX-Gate: " + gate + "\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

std::string bodyOf(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

// Gated bodies of `sent` bytes of one byte more, one after the other: each held (the memory held in
// all then `holds`) or, past a bound, answered `status` with Retry-After once its last byte passed
// unkept; then the held ones end and are read whole.
struct HeldBody {
  const char* from;
  const char* gate;
  size_t sent;
  uint64_t holds;  // held: status 0
  int status;
};
void bodiesHeldOrRefused(int port, const std::vector<HeldBody>& bodies) {
  qarv::http::Server& server = qarv::http::Server::instance();
  std::vector<std::pair<int, size_t>> held;
  for (const HeldBody& k : bodies) {
    SCOPED_TRACE(std::string(k.from) + " " + k.gate + " " + std::to_string(k.sent));
    const int fd = connectFrom(port, k.from);
    ASSERT_TRUE(sendAll(fd, gatedRequest(k.gate, k.sent + 1) + std::string(k.sent, 'x')));
    if (k.status != 0) {
      ASSERT_TRUE(sendAll(fd, "x"));  // what passes the bound passes by unkept
      const std::string answer = qarv::test::receiveAnswer(fd, 3000);
      EXPECT_EQ(statusOf(answer), k.status) << answer;
      EXPECT_EQ(headerOf(answer, "Retry-After"), "30");
      close(fd);
    } else {
      held.emplace_back(fd, k.sent + 1);
      ASSERT_TRUE(waitFor([&] { return server.bodyMemoryHeld() == k.holds; }, 30000)) << server.bodyMemoryHeld();
    }
  }
  for (auto& [fd, length] : held) {
    ASSERT_TRUE(sendAll(fd, "x"));
    EXPECT_EQ(bodyOf(qarv::test::receiveAnswer(fd, 3000)), "read " + std::to_string(length));
    close(fd);
  }
}
}  // namespace

// A gated path sees a request's head before any of its body is read: a challenge goes out at once, a
// body above the request's bound is refused at the head (or handed to the handler unread where the gate
// asks), and the handler takes a thread only once the body is whole, so a slow body holds none.
TEST_F(Hostile, AGatedPathDecidesAtTheHeadAndHandsOnlyWholeBodies) {
  httpd_set_handler_threads(1);
  httpd_set_request_deadlines(30, 30);
  expectOk(httpd_register_gated("/gated", bodySize, headGate));
  start();
  gStarted = 0;
  struct Case {
    const char* gate;
    size_t length;  // declared
    bool sent;      // the body follows the head (else nothing of it is sent)
    int status;
    std::string body;
  } atTheHead[] = {
      {"challenge", 300000, false, 401, "401 Unauthorized"},
      {"small", 5000, false, 413, "Request body too large"},
      // The handler answers at once; its answer goes once the body has passed, unkept, so that the
      // connection can carry the client's next request.
      {"hand", 5000, true, 200, "refused 5000"},
  };
  for (const Case& k : atTheHead) {
    SCOPED_TRACE(k.gate);
    const int fd = connectFrom(port, "127.0.0.2");
    ASSERT_TRUE(sendAll(fd, gatedRequest(k.gate, k.length) + std::string(k.sent ? k.length : 0, 'x')));
    const std::string answer = qarv::test::receiveAnswer(fd, 3000);
    EXPECT_EQ(statusOf(answer), k.status) << answer;
    EXPECT_NE(bodyOf(answer).find(k.body), std::string::npos) << answer;
    if (k.status == 401) EXPECT_NE(headerOf(answer, "WWW-Authenticate"), "");
    close(fd);
  }
  EXPECT_EQ(gStarted, 1) << "only the handed refusal reached the handler";

  // Half a body, then nothing: the one handler thread stays free for a whole request beside it.
  const int slow = connectFrom(port, "127.0.0.3");
  ASSERT_TRUE(sendAll(slow, gatedRequest("", 20000) + std::string(10000, 'x')));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(gStarted, 1) << "a body on its way took a handler thread";
  const std::string beside = exchangeFrom(port, "127.0.0.4", gatedRequest("", 3) + "abc", 3000);
  EXPECT_EQ(bodyOf(beside), "read 3") << beside;
  ASSERT_TRUE(sendAll(slow, std::string(10000, 'x')));
  EXPECT_EQ(bodyOf(qarv::test::receiveAnswer(slow, 3000)), "read 20000");
  close(slow);
}

// A gate that asks for a look decides again on the body's first bytes, before the rest is kept: a
// body it then bounds below what came reaches the handler unread; a body shorter than the look is
// handed over whole without a second call; one it finds proven takes of the memory kept for such.
TEST_F(Hostile, AGateThatLooksDecidesAgainOnTheBodysFirstBytes) {
  httpd_set_body_memory(140000, 140000);
  httpd_set_request_deadlines(30, 30);
  expectOk(httpd_register_gated("/gated", bodySize, headGate));
  start();
  struct Case {
    const char* name;
    std::string body;
    int looks;
    std::string answer;
  } cases[] = {
      {"what it takes", "ok" + std::string(20000, 'x'), 1, "read 20002"},
      {"what it refuses", "no" + std::string(20000, 'x'), 1, "refused 20002"},
      {"shorter than the look", std::string(60, 'x'), 0, "read 60"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int looked = gLooked.load();
    const int fd = connectFrom(port, "127.0.0.2");
    ASSERT_TRUE(sendAll(fd, gatedRequest("look", k.body.size()) + k.body));
    const std::string answer = qarv::test::receiveAnswer(fd, 3000);
    close(fd);
    EXPECT_EQ(bodyOf(answer), k.answer) << answer;
    EXPECT_EQ(gLooked.load() - looked, k.looks);
    if (k.looks) EXPECT_GE(gLookedBytes.load(), 100u);
  }
  // Proven by its first bytes, a body holds more than the 105,000 that requests proving nothing may
  // take: 80,000 bytes in chunks of 126,976.
  qarv::http::Server& server = qarv::http::Server::instance();
  const int proven = connectFrom(port, "127.0.0.4");
  ASSERT_TRUE(sendAll(proven, gatedRequest("look", 90000) + "ok" + std::string(79998, 'x')));
  ASSERT_TRUE(waitFor([&] { return server.bodyMemoryHeld() == 126976; })) << server.bodyMemoryHeld();
  ASSERT_TRUE(sendAll(proven, std::string(10000, 'x')));
  EXPECT_EQ(bodyOf(qarv::test::receiveAnswer(proven, 3000)), "read 90000");
  close(proven);
  // The refused body passed by: the connection carries the next request.
  const int fd = connectFrom(port, "127.0.0.3");
  ASSERT_TRUE(sendAll(fd, gatedRequest("look", 5002) + "no" + std::string(5000, 'x')));
  EXPECT_EQ(bodyOf(qarv::test::receiveAnswer(fd, 3000)), "refused 5002");
  ASSERT_TRUE(sendAll(fd, gatedRequest("", 3) + "abc"));
  EXPECT_EQ(bodyOf(qarv::test::receiveAnswer(fd, 3000)), "read 3");
  close(fd);
}

// Bodies of a gated path waiting whole hold the memory their buffers hold (chunks of 4, 8, 16, 32 and
// then 64 KiB), no more than their bound, in all and for one address; a length declared holds nothing.
// Requests that proved nothing at their head never take the quarter kept for proven ones. Past a bound a
// request's body passes by unkept and it is answered 503 with Retry-After; memory comes back once its
// handler is done.
TEST_F(Hostile, BodiesOnTheirWayHoldWhatCameWithinTheirMemoryBound) {
  httpd_set_body_memory(300000, 180000);
  httpd_set_max_body_size(2000000);
  httpd_set_request_deadlines(30, 30);
  expectOk(httpd_register_gated("/gated", bodySize, headGate));
  start();
  qarv::http::Server& server = qarv::http::Server::instance();
  const int gated = gHeadGated.load();
  // Heads that declare a megabyte each and send nothing take nothing.
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(connectFrom(port, "127.0.0.9"));
    ASSERT_TRUE(sendAll(idle.back(), gatedRequest("", 1000000)));
  }
  ASSERT_TRUE(waitFor([&] { return gHeadGated.load() == gated + 8; }));
  EXPECT_EQ(server.bodyMemoryHeld(), 0u);
  bodiesHeldOrRefused(port, {
      {"127.0.0.2", "", 50000, 61440, 0},          // four chunks, 61,440 held for 50,000 bytes
      {"127.0.0.2", "", 120000, 0, 503},           // its address's 180,000 passed
      {"127.0.0.3", "", 100000, 188416, 0},        // another address: 126,976 more
      {"127.0.0.4", "", 40000, 0, 503},            // the strangers' 225,000 passed
      {"127.0.0.4", "proven", 60000, 249856, 0},   // a proven one takes of the quarter kept
      {"127.0.0.5", "proven", 60000, 0, 503},      // the 300,000 in all passed
      {"127.0.0.5", "proven", 20000, 278528, 0},   // still within both
  });
  for (int fd : idle) close(fd);
  // Given back: the whole bound serves again.
  EXPECT_TRUE(waitFor([&] { return server.bodyMemoryHeld() == 0; })) << server.bodyMemoryHeld();
  EXPECT_EQ(bodyOf(exchangeFrom(port, "127.0.0.2", gatedRequest("", 110000) + std::string(110000, 'y'), 3000)),
            "read 110000");
  EXPECT_EQ(logLines("request bodies on their way reached their memory bound"), 1);
}

// Of the part kept for proven requests, the program keeps a part for requests whose device proved at
// their address (the gate's proven 2): requests proving a pair fill the rest of it and no more.
TEST_F(Hostile, APartOfTheProvenRequestsMemoryIsKeptForDevicesThatProvedThere) {
  qarv::http::ServePolicy policy;
  policy.keptForProven = 0.25;  // strangers 225,000 of 300,000
  policy.keptForKnown = 0.125;  // pairs 262,500
  qarv::http::setServePolicy(policy);
  httpd_set_body_memory(300000, 300000);
  httpd_set_max_body_size(2000000);
  httpd_set_request_deadlines(30, 30);
  expectOk(httpd_register_gated("/gated", bodySize, headGate));
  start();
  bodiesHeldOrRefused(port, {
      {"127.0.0.2", "", 100000, 126976, 0},
      {"127.0.0.3", "proven", 100000, 253952, 0},  // a pair, within its 262,500
      {"127.0.0.4", "proven", 20000, 0, 503},      // its next chunk would pass it
      {"127.0.0.4", "device", 20000, 282624, 0},   // a device that proved there takes the rest
  });
}

namespace {
std::atomic<bool> gWorkHeld{false};

// Reserves X-Work bytes for its work and answers whether it got them; holds them while gWorkHeld is
// set and the request says X-Hold.
void workPath(httpd_conn_t* conn, hrequest_t* req) {
  const char* bytes = hrequest_get_header(req, "X-Work");
  const bool taken = httpd_reserve_work_memory(conn, std::strtoull(bytes ? bytes : "0", nullptr, 10)) != 0;
  if (taken && hrequest_get_header(req, "X-Hold"))
    waitFor([] { return !gWorkHeld.load(); }, 60000);
  expectOk(httpd_send_header(conn, 200, "OK"));
  expectOk(http_output_stream_write_string(httpd_get_output_stream(conn), taken ? "taken" : "refused"));
}

std::string workRequest(uint64_t bytes, bool hold) {
  return "GET /work HTTP/1.1\r\nHost: a\r\nX-Work: " + std::to_string(bytes) + (hold ? "\r\nX-Hold: 1" : "") +
         "\r\n\r\n";
}
}  // namespace

// Handlers waiting for memory for their work: no more than the program's part of the handler threads
// wait at once; the others are refused at once, so that requests whose work finds no room never hold
// every thread.
TEST_F(Hostile, OnlyAPartOfTheHandlersWaitsForMemoryForItsWork) {
  qarv::http::ServePolicy policy;
  policy.workWaitMs = 60000;
  policy.workWaitersShare = 0.25;  // one of the four threads
  policy.keptForProven = 0;  // the path is not gated: its requests prove nothing
  qarv::http::setServePolicy(policy);
  httpd_set_handler_threads(4);
  httpd_set_body_memory(100000, 100000);
  expectOk(httpd_register("/work", workPath));
  start();
  gWorkHeld = true;
  const int holder = connectFrom(port, "127.0.0.2");
  ASSERT_TRUE(sendAll(holder, workRequest(90000, true)));
  qarv::http::Server& server = qarv::http::Server::instance();
  ASSERT_TRUE(waitFor([&] { return server.bodyMemoryHeld() == 90000; }, 30000)) << server.bodyMemoryHeld();
  const int waiter = connectFrom(port, "127.0.0.3");
  ASSERT_TRUE(sendAll(waiter, workRequest(50000, false)));
  ASSERT_TRUE(waitFor([&] { return server.workWaiting() == 1; }, 30000));
  // The next finds the one that may wait waiting: refused at once, while that one still waits.
  const int third = connectFrom(port, "127.0.0.4");
  ASSERT_TRUE(sendAll(third, workRequest(50000, false)));
  EXPECT_EQ(bodyOf(qarv::test::receiveAnswer(third, 30000)), "refused");
  close(third);
  EXPECT_EQ(server.workWaiting(), 1);
  pollfd p{waiter, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the waiter still waits";
  gWorkHeld = false;
  EXPECT_EQ(bodyOf(qarv::test::receiveAnswer(waiter, 30000)), "taken");
  EXPECT_EQ(bodyOf(qarv::test::receiveAnswer(holder, 30000)), "taken");
  close(waiter);
  close(holder);
}
