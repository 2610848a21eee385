// Request framing: where a body ends must be beyond doubt, or the request is refused before any
// handler sees it (a proxy that reads the framing otherwise would smuggle a request past us).
#include <mutex>
#include <string>

#include "testclient.h"
#include "tests/support/hostile.h"

using namespace httptest;
using qarv::test::exchangeFrom;
using qarv::test::statusOf;

namespace {

std::mutex gMu;
std::string gBody;  // what the last handled request carried
int gCalls = 0;

void keepBody(httpd_conn_t* conn, hrequest_t* req) {
  http_input_stream_t* in = hrequest_get_input_stream(req);
  std::string body;
  char buf[4096];
  while (http_input_stream_is_ready(in)) {
    int n = http_input_stream_read(in, buf, sizeof buf);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  {
    std::lock_guard lk(gMu);
    gBody = body;
    ++gCalls;
  }
  expectOk(httpd_send_header(conn, 200, "OK"));
}

constexpr int kRefused = -1;  // any 4xx or 5xx

std::string post(const std::string& framing, const std::string& body) {
  return "POST /body HTTP/1.1\r\nHost: a\r\nConnection: close\r\n" + framing + "\r\n" + body;
}

class Framing : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    expectOk(httpd_register("/body", keepBody));
    start();
  }
};

}  // namespace

TEST_F(Framing, AmbiguousFramingIsRefusedBeforeTheHandler) {
  const std::string longExtension(64 * 1024, 'x');
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* handlerSaw;  // nullptr: the handler was not called
  };
  const Case cases[] = {
      {"one Content-Length", post("Content-Length: 5\r\n", "hello"), 200, "hello"},
      {"chunked", post("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), 200, "hello"},
      {"chunked with a short extension", post("Transfer-Encoding: chunked\r\n", "5;a=b\r\nhello\r\n0\r\n\r\n"), 200,
       "hello"},
      {"two equal Content-Length", post("Content-Length: 5\r\nContent-Length: 5\r\n", "hello"), 400, nullptr},
      {"two different Content-Length", post("Content-Length: 5\r\nContent-Length: 2\r\n", "hello"), 400, nullptr},
      {"Content-Length then chunked",
       post("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), 400, nullptr},
      {"chunked then Content-Length",
       post("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "5\r\nhello\r\n0\r\n\r\n"), 400, nullptr},
      {"two Transfer-Encoding",
       post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), 400, nullptr},
      {"an unknown coding", post("Transfer-Encoding: gzip, chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"), 501, nullptr},
      // A chunk line longer than the connection's buffer is refused by libmicrohttpd itself before any
      // callback (0.9.75 answers 500): it is never read as a body.
      {"a chunk extension longer than the connection's buffer",
       post("Transfer-Encoding: chunked\r\n", "5;" + longExtension + "\r\nhello\r\n0\r\n\r\n"), kRefused, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lk(gMu);
      gBody.clear();
      gCalls = 0;
    }
    std::string answer = exchangeFrom(port, "127.0.0.1", c.request, 4000);
    if (c.status == kRefused)
      EXPECT_GE(statusOf(answer), 400) << answer.substr(0, 200);
    else
      EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 200);
    std::lock_guard lk(gMu);
    if (c.handlerSaw) {
      EXPECT_EQ(gCalls, 1);
      EXPECT_EQ(gBody, c.handlerSaw);
    } else {
      EXPECT_EQ(gCalls, 0);
    }
  }
}
