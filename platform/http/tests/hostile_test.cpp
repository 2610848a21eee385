// Crowds, slow senders and hostile requests against the server on loopback, with a normal client
// answered while each attack runs.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
