// Digest authentication through the running server: libcurl as the client, and hand-made requests on raw sockets
// for what a well-behaved client never sends (replays, foreign nonces).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <set>
#include <thread>

#include "platform/http/digest.h"
#include "testclient.h"

using namespace httptest;
using qarv::http::AuthParam;
using qarv::http::DigestAlgorithm;
using qarv::http::NonceBook;

namespace {

std::atomic<int> gCalls{0};

void okHandler(httpd_conn_t* conn, hrequest_t*) {
  ++gCalls;
  expectOk(httpd_send_header(conn, 200, "OK"));
  expectOk(http_output_stream_write_string(httpd_get_output_stream(conn), "in"));
}

int credentials(httpd_conn_t*, char* user, char* password) {
  strcpy(user, "admin");
  strcpy(password, "907318");
  return 1;
}

// One keep-alive TCP connection that sends requests and reads whole answers (bodies with Content-Length).
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawConnection() { close(fd_); }

  // The status line and headers of the answer (empty when the connection failed).
  std::string exchange(const std::string& request) {
    if (!connected_ || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return {};
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!readMore()) return {};
    std::string head = buffer_.substr(0, end + 4);
    size_t length = 0;
    size_t cl = lowered(head).find("\r\ncontent-length:");
    if (cl != std::string::npos) length = std::stoul(head.substr(cl + 17));
    while (buffer_.size() < end + 4 + length)
      if (!readMore()) return {};
    buffer_.erase(0, end + 4 + length);
    return head;
  }

 private:
  static std::string lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(c));
    return s;
  }
  bool readMore() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    char b[4096];
    ssize_t n = recv(fd_, b, sizeof b, 0);
    if (n <= 0) return false;
    buffer_.append(b, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

int statusOf(const std::string& head) { return head.size() > 12 ? std::atoi(head.c_str() + 9) : 0; }

// The params of the WWW-Authenticate challenge in an answer head (empty when there is none).
std::map<std::string, std::string> challengeOf(const std::string& head) {
  std::map<std::string, std::string> out;
  size_t at = head.find("WWW-Authenticate: ");
  if (at == std::string::npos) return out;
  at += 18;
  std::vector<AuthParam> params;
  if (!qarv::http::parseDigestParams(head.substr(at, head.find("\r\n", at) - at), &params)) return out;
  for (auto& p : params) out[p.name] = p.value;
  return out;
}

std::string get(const std::string& path, const std::string& authorization = "", bool close = false) {
  std::string r = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!authorization.empty()) r += "Authorization: " + authorization + "\r\n";
  if (close) r += "Connection: close\r\n";
  return r + "\r\n";
}

// Authorization of a GET of path as a client computes it.
std::string authorization(const std::map<std::string, std::string>& challenge, const std::string& nonce,
                          const std::string& nc, const std::string& path = "/acs",
                          const std::string& password = "907318") {
  DigestAlgorithm a = challenge.at("algorithm") == "SHA-256" ? DigestAlgorithm::Sha256 : DigestAlgorithm::Md5;
  std::string response = qarv::http::digestResponse(a, "admin", challenge.at("realm"), password, "GET", path, nonce,
                                                    nc, "c0ffee", "auth");
  return "Digest username=\"admin\", realm=\"" + challenge.at("realm") + "\", nonce=\"" + nonce + "\", uri=\"" +
         path + "\", algorithm=" + challenge.at("algorithm") + ", response=\"" + response +
         "\", qop=auth, nc=" + nc + ", cnonce=\"c0ffee\", opaque=\"" + challenge.at("opaque") + "\"";
}

class DigestServer : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    gCalls = 0;
  }
  void serve(int algorithm = HTTP_DIGEST_MD5) {
    httpd_set_authorized_type(HTTP_AUTH_DIGEST);
    httpd_set_digest_algorithm(algorithm);
    expectOk(httpd_register_secure("/acs", okHandler, credentials));
    expectOk(httpd_register_secure("/files/*", okHandler, credentials));
    start();
  }
  // A challenge fetched on a connection of its own.
  std::map<std::string, std::string> challenge(const std::string& path = "/acs") {
    RawConnection raw(port);
    return challengeOf(raw.exchange(get(path, "", true)));
  }
};

TEST_F(DigestServer, CurlClientsWithRightWrongOrMissingCredentials) {
  struct Case {
    const char* name;
    unsigned long auth;
    const char* user;
    const char* password;
    long status;
  };
  const std::vector<Case> cases = {
      {"right", CURLAUTH_DIGEST, "admin", "907318", 200},
      {"right, any scheme offered", CURLAUTH_ANY, "admin", "907318", 200},
      {"wrong password", CURLAUTH_DIGEST, "admin", "907319", 401},
      {"wrong user", CURLAUTH_DIGEST, "Admin", "907318", 401},
      {"empty password", CURLAUTH_DIGEST, "admin", "", 401},
      {"missing", CURLAUTH_NONE, "", "", 401},
      {"basic", CURLAUTH_BASIC, "admin", "907318", 401},
  };
  for (auto [algorithm, name] : {std::pair{HTTP_DIGEST_MD5, "MD5"}, {HTTP_DIGEST_SHA256, "SHA-256"}}) {
    httpd_destroy();
    SetUp();
    serve(algorithm);
    for (const Case& c : cases) {
      gCalls = 0;
      Request r = requestFor("/acs", c.auth, c.user, c.password);
      r.method = "POST";
      r.body = "<Envelope/>";
      Reply reply = Client(base).send(r);
      EXPECT_EQ(reply.status, c.status) << name << ": " << c.name;
      EXPECT_EQ(gCalls, c.status == 200 ? 1 : 0) << name << ": " << c.name;
      if (c.status == 401) {
        std::string h = reply.headers["www-authenticate"];
        EXPECT_NE(h.find(std::string("algorithm=") + name + ","), std::string::npos) << h;
        EXPECT_EQ(h.find("stale"), std::string::npos) << h;
      }
    }
  }
}

TEST_F(DigestServer, FiftySimultaneousClientsOfOneUriAreAllServed) {
  for (int algorithm : {HTTP_DIGEST_MD5, HTTP_DIGEST_SHA256}) {
    httpd_destroy();
    SetUp();
    serve(algorithm);
    constexpr int kClients = 50;
    std::vector<long> statuses(kClients, 0);
    std::latch ready(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back([&, i] {
        Client client(base);
        Request r = requestFor("/acs", CURLAUTH_DIGEST, "admin", "907318");
        r.method = "POST";
        r.body = "<Inform/>";
        ready.arrive_and_wait();
        statuses[i] = client.send(r).status;
      });
    for (auto& t : clients) t.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200L), kClients) << algorithm;
    EXPECT_EQ(gCalls, kClients);
  }
}

TEST_F(DigestServer, SimultaneousChallengesHaveNoncesOfTheirOwn) {
  serve();
  constexpr int kClients = 50;
  std::vector<std::string> nonces(kClients);
  std::latch ready(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      ready.arrive_and_wait();
      nonces[i] = challenge()["nonce"];
    });
  for (auto& t : clients) t.join();
  std::set<std::string> distinct(nonces.begin(), nonces.end());
  distinct.erase("");
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kClients));
}

TEST_F(DigestServer, ReplayedAuthorizationIsRefused) {
  serve();
  auto c = challenge();
  ASSERT_FALSE(c["nonce"].empty());
  const std::string first = get("/acs", authorization(c, c["nonce"], "00000001"), true);
  EXPECT_EQ(statusOf(RawConnection(port).exchange(first)), 200);
  std::string replay = RawConnection(port).exchange(first);
  EXPECT_EQ(statusOf(replay), 401) << "the same nonce and count on a new connection";
  EXPECT_EQ(challengeOf(replay).count("stale"), 0u);
  EXPECT_EQ(statusOf(RawConnection(port).exchange(get("/acs", authorization(c, c["nonce"], "00000002"), true))), 200);
  EXPECT_EQ(gCalls, 2);
}

TEST_F(DigestServer, KeepAliveWithARisingCountReusesTheNonce) {
  serve(HTTP_DIGEST_SHA256);
  auto c = challenge();  // a 401 closes its connection: the request body may not have been read
  ASSERT_EQ(c["algorithm"], "SHA-256");
  RawConnection raw(port);
  for (const char* nc : {"00000001", "00000002", "00000003", "0000000a"})
    EXPECT_EQ(statusOf(raw.exchange(get("/acs", authorization(c, c["nonce"], nc)))), 200) << nc;
  EXPECT_EQ(statusOf(raw.exchange(get("/acs", authorization(c, c["nonce"], "00000009")))), 401);
  EXPECT_EQ(gCalls, 4);

  // libcurl keeps its nonce between requests of one handle.
  Client client(base);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(client.send(requestFor("/acs", CURLAUTH_DIGEST, "admin", "907318")).status, 200) << i;
}

// A nonce of another secret (the run before a restart): a right answer is told to retry on a fresh nonce
// (stale), a wrong one is refused; neither reaches the handler.
TEST_F(DigestServer, ANonceOfAnotherSecretIsStaleOnlyWithTheRightPassword) {
  serve();
  auto c = challenge();
  unsigned char secret[NonceBook::kSecretSize] = {42};
  NonceBook other(secret);
  std::string foreign = other.issue(NonceBook::now());
  std::string head = RawConnection(port).exchange(get("/acs", authorization(c, foreign, "00000002"), true));
  EXPECT_EQ(statusOf(head), 401);
  EXPECT_EQ(challengeOf(head)["stale"], "true");
  EXPECT_NE(challengeOf(head)["nonce"], foreign);
  head = RawConnection(port).exchange(get("/acs", authorization(c, foreign, "00000003", "/acs", "x"), true));
  EXPECT_EQ(statusOf(head), 401);
  EXPECT_EQ(challengeOf(head).count("stale"), 0u);
  EXPECT_EQ(gCalls, 0);
}

TEST_F(DigestServer, WrongPasswordWithOurNonceIsRefusedWithoutStale) {
  serve();
  auto c = challenge();
  std::string head =
      RawConnection(port).exchange(get("/acs", authorization(c, c["nonce"], "00000001", "/acs", "x"), true));
  EXPECT_EQ(statusOf(head), 401);
  EXPECT_EQ(challengeOf(head).count("stale"), 0u);
  EXPECT_NE(challengeOf(head)["nonce"], c["nonce"]);
}

// Challenges issued by the ten thousand and never answered leave a nonce tracked; once a newer nonce
// used since takes its place, the client is told it is stale and retries with a fresh one.
TEST_F(DigestServer, ANonceNoLongerTrackedGetsStaleAndTheClientRetries) {
  serve();
  auto c = challenge();
  std::string newer;
  for (size_t i = 0; i < NonceBook::kDefaultCapacity; ++i) newer = NonceBook::process().issue(NonceBook::now());
  EXPECT_EQ(statusOf(RawConnection(port).exchange(get("/acs", authorization(c, c["nonce"], "00000001"), true))), 200);
  ASSERT_EQ(NonceBook::process().use(newer, 1), qarv::http::NonceUse::Accepted);  // the same slot as c's nonce
  std::string head = RawConnection(port).exchange(get("/acs", authorization(c, c["nonce"], "00000002"), true));
  EXPECT_EQ(statusOf(head), 401);
  auto again = challengeOf(head);
  EXPECT_EQ(again["stale"], "true");
  EXPECT_EQ(statusOf(RawConnection(port).exchange(get("/acs", authorization(again, again["nonce"], "00000001"), true))),
            200);
}

TEST_F(DigestServer, TheUriIsTheRequestTargetWithItsQuery) {
  serve();
  for (const char* path : {"/acs?x=1&y=a%20b+c&flag", "/files/a%20b.bin", "/files/x?name=%2Fetc%2Fhosts"})
    EXPECT_EQ(Client(base).send(requestFor(path, CURLAUTH_DIGEST, "admin", "907318")).status, 200) << path;

  // Credentials for one target do not open another.
  auto c = challenge("/files/a.bin");
  for (const char* target : {"/files/b.bin", "/files/a.bin?x=1", "/acs"}) {
    std::string h = authorization(c, c["nonce"], "00000001", "/files/a.bin");
    EXPECT_EQ(statusOf(RawConnection(port).exchange(get(target, h, true))), 401) << target;
  }
  EXPECT_EQ(gCalls, 3);
}

}  // namespace
