// Connection requests: http_empty_get against a local server that demands Digest (or Basic, or nothing),
// and why one was not accepted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/http/http_client.h"
#include "testclient.h"
#include "tests/support/testenv.h"

using namespace httptest;

namespace {

int gRequests = 0;
std::string gMethod;
int gBasicCredentialsSeen = 0;

void wakeHandler(httpd_conn_t* conn, hrequest_t* req) {
  ++gRequests;
  gMethod = hrequest_get_method_name(req);
  httpd_set_header(conn, "Content-Length", "0");
  expectOk(httpd_send_header(conn, 204, "No Content"));
}

void brokenHandler(httpd_conn_t* conn, hrequest_t*) { expectOk(httpd_send_header(conn, 500, "Error")); }

int cpeCredentials(httpd_conn_t*, char* user, char* password) {
  if (httpd_get_authorized_type() == HTTP_AUTH_BASIC) {
    if (*user || *password) ++gBasicCredentialsSeen;
    return std::string(user) == "acs" && std::string(password) == "pw";
  }
  snprintf(user, HTTPD_AUTH_USER_SIZE, "acs");
  snprintf(password, HTTPD_AUTH_PASSWORD_SIZE, "pw");
  return 1;
}

class ConnectionRequest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    gRequests = 0;
    gMethod.clear();
    gBasicCredentialsSeen = 0;
  }
  void serve(int authType) {
    if (authType) {
      httpd_set_authorized_type(authType);
      expectOk(httpd_register_secure("/cr", wakeHandler, cpeCredentials));
    } else {
      expectOk(httpd_register("/cr", wakeHandler));
    }
    expectOk(httpd_register("/broken", brokenHandler));
    start();
  }
};

struct Case {
  const char* name;
  int serverAuth;
  const char* path;
  const char* user;
  const char* password;
  int expected;
  const char* why;  // what http_empty_get_why tells
};

TEST_F(ConnectionRequest, ResultFollowsTheCpesAnswer) {
  const Case cases[] = {
      {"digest, right password", HTTP_AUTH_DIGEST, "/cr", "acs", "pw", 1, ""},
      {"digest, wrong password", HTTP_AUTH_DIGEST, "/cr", "acs", "nope", 0, "the CPE refused the credentials (401)"},
      {"digest, no credentials", HTTP_AUTH_DIGEST, "/cr", "", "", 0,
       "the CPE asks for credentials and the device has none (401)"},
      // Over plain HTTP a Basic challenge gets no credentials: they would travel in the clear.
      {"basic, right password", HTTP_AUTH_BASIC, "/cr", "acs", "pw", 0,
       "the CPE asks for Basic, which is not sent over plain HTTP (401)"},
      {"basic, wrong password", HTTP_AUTH_BASIC, "/cr", "acs", "nope", 0,
       "the CPE asks for Basic, which is not sent over plain HTTP (401)"},
      {"no authentication", 0, "/cr", "", "", 1, ""},
      {"not found", HTTP_AUTH_DIGEST, "/missing", "acs", "pw", 0, "the CPE answered HTTP 404"},
      {"server error", 0, "/broken", "", "", 0, "the CPE answered HTTP 500"},
  };
  for (const Case& c : cases) {
    httpd_destroy();
    SetUp();
    serve(c.serverAuth);
    std::string url = base + c.path;
    char why[200] = "unset";
    EXPECT_EQ(http_empty_get_why(url.c_str(), c.user, c.password, why, sizeof why), c.expected) << c.name;
    EXPECT_STREQ(why, c.why) << c.name;
    if (c.expected) {
      EXPECT_EQ(gRequests, 1) << c.name;
      EXPECT_EQ(gMethod, "GET") << c.name;
    }
    EXPECT_EQ(gBasicCredentialsSeen, 0) << c.name;
  }
}

TEST_F(ConnectionRequest, UrlsWithIpv6LiteralsAreReached) {
  serve(HTTP_AUTH_DIGEST);
  const std::string url = "http://[::ffff:127.0.0.1]:" + std::to_string(port) + "/cr";
  EXPECT_EQ(http_empty_get(url.c_str(), "acs", "pw"), 1);
  EXPECT_EQ(gRequests, 1);
}

TEST_F(ConnectionRequest, UnreachableCpeFailsWithinTheTimeOut) {
  http_client_set_timeouts(1, 2);
  int closedPort = qarv::test::freeTcpPort();
  auto t0 = std::chrono::steady_clock::now();
  char why[200] = "";
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
  EXPECT_EQ(http_empty_get_why(closed.c_str(), "a", "b", why, sizeof why), 0);
  EXPECT_STREQ(why, "connection refused");
  // 10.255.255.1 is not routed in test set-ups: the connect time-out decides.
  EXPECT_EQ(http_empty_get("http://10.255.255.1:7547/", "a", "b"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
  http_client_set_timeouts(5, 10);
}

TEST_F(ConnectionRequest, SilentCpeFailsAtTheTotalTimeOut) {
  int fd = -1;
  {
    // A listener that accepts but never answers.
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 4), 0);
  }
  http_client_set_timeouts(1, 1);
  auto t0 = std::chrono::steady_clock::now();
  char why[200] = "";
  EXPECT_EQ(http_empty_get_why((base + "/").c_str(), "", "", why, sizeof why), 0);
  EXPECT_STREQ(why, "no answer within 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  http_client_set_timeouts(5, 10);
  close(fd);
}

TEST_F(ConnectionRequest, OnlyHttpUrlsAreFollowed) {
  for (const char* url : {"", "file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/",
                          "http://user:pw@127.0.0.1/", "http://127.0.0.1/\r\nX: y"})
    EXPECT_EQ(http_empty_get(url, "", ""), 0) << url;
  EXPECT_EQ(http_empty_get(nullptr, nullptr, nullptr), 0);
  char why[8] = "";
  EXPECT_EQ(http_empty_get_why("ftp://127.0.0.1/", "", "", why, sizeof why), 0);
  EXPECT_STREQ(why, "the URL");  // cut to the room given
}

}  // namespace
