/*
 * Plays the client side for the HTTP server tests, which run the server in their own process.
 * Client::send turns a Request into libcurl options, and the callbacks above it feed the upload
 * and fill the Reply while the transfer runs. rawExchange bypasses libcurl with a plain loopback
 * socket, for requests that libcurl would not send, such as a body cut short. ServerTest picks a
 * port in SetUp, and start() launches the server once the handlers are registered.
 */
#include "testclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "tests/support/testenv.h"

namespace httptest {
namespace {

size_t onBody(char* p, size_t size, size_t n, void* cls) {
  auto* pair = static_cast<std::pair<Reply*, const Request*>*>(cls);
  // With a sink set, reply.body stays empty, so a huge download takes no memory here.
  if (pair->second->sink)
    pair->second->sink(p, size * n);
  else
    pair->first->body.append(p, size * n);
  // Any other count would make libcurl abort the transfer with a write error.
  return size * n;
}

size_t onHeader(char* p, size_t size, size_t n, void* cls) {
  auto* reply = static_cast<Reply*>(cls);
  std::string line(p, size * n);
  if (line.rfind("HTTP/", 0) == 0) reply->headers.clear();  // a new answer (after 401 or 100)
  // The status line and the closing blank line normally have no colon and are skipped. Splitting
  // at the first one keeps later colons in the value.
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    // A repeated header keeps only its last value. Names are lower case, so look up
    // "content-length", not "Content-Length".
    reply->headers[name] = value;
  }
  return size * n;
}

size_t onRead(char* p, size_t size, size_t n, void* cls) {
  return (*static_cast<const std::function<size_t(char*, size_t)>*>(cls))(p, size * n);
}

size_t onReadString(char* p, size_t size, size_t n, void* cls) {
  auto* s = static_cast<std::pair<const std::string*, size_t>*>(cls);
  // The pair's second member is the offset already sent. At the end k is 0, which tells libcurl
  // the body is over.
  size_t left = s->first->size() - s->second;
  size_t k = std::min(left, size * n);
  memcpy(p, s->first->data() + s->second, k);
  s->second += k;
  return k;
}

}  // namespace

Reply Client::send(const Request& r) {
  Reply reply;
  // The reset drops all options but keeps live connections, so a later send on the same Client can
  // reuse one.
  curl_easy_reset(h_);
  std::string url = base_ + r.path;
  curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h_, CURLOPT_TIMEOUT, 60L);
  // libcurl keeps only the pointers to these pairs, so they must live until curl_easy_perform
  // returns.
  std::pair<Reply*, const Request*> sinkCls{&reply, &r};
  curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h_, CURLOPT_WRITEDATA, &sinkCls);
  curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h_, CURLOPT_HEADERDATA, &reply);
  std::pair<const std::string*, size_t> bodyCls{&r.body, 0};
  if (r.source) {
    curl_easy_setopt(h_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h_, CURLOPT_READFUNCTION, &onRead);
    curl_easy_setopt(h_, CURLOPT_READDATA, &r.source);
    if (r.uploadSize >= 0) curl_easy_setopt(h_, CURLOPT_INFILESIZE_LARGE, r.uploadSize);
    // UPLOAD alone would send PUT; this changes the verb only.
    curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "POST" || r.method == "PUT") {
    curl_easy_setopt(h_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h_, CURLOPT_READFUNCTION, &onReadString);
    curl_easy_setopt(h_, CURLOPT_READDATA, &bodyCls);
    curl_easy_setopt(h_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "HEAD") {
    // NOBODY also stops libcurl from waiting for the bytes that Content-Length announces.
    curl_easy_setopt(h_, CURLOPT_NOBODY, 1L);
  } else if (r.method != "GET") {
    curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  curl_slist* list = nullptr;
  for (const auto& h : r.headers) list = curl_slist_append(list, h.c_str());
  if (list) curl_easy_setopt(h_, CURLOPT_HTTPHEADER, list);
  if (r.authType != CURLAUTH_NONE) {
    curl_easy_setopt(h_, CURLOPT_HTTPAUTH, r.authType);
    curl_easy_setopt(h_, CURLOPT_USERNAME, r.user.c_str());
    curl_easy_setopt(h_, CURLOPT_PASSWORD, r.password.c_str());
  }
  if (!r.caFile.empty()) {
    curl_easy_setopt(h_, CURLOPT_CAINFO, r.caFile.c_str());
    curl_easy_setopt(h_, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  curl_easy_setopt(h_, CURLOPT_SSLVERSION, r.sslVersion);
  if (!r.cipherList.empty()) curl_easy_setopt(h_, CURLOPT_SSL_CIPHER_LIST, r.cipherList.c_str());
  reply.result = curl_easy_perform(h_);
  curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &reply.status);
  // 0 here means the request went over a reused connection.
  curl_easy_getinfo(h_, CURLINFO_NUM_CONNECTS, &reply.newConnections);
  curl_easy_getinfo(h_, CURLINFO_LOCAL_PORT, &reply.localPort);
  curl_slist_free_all(list);
  return reply;
}

Request requestFor(const std::string& path, unsigned long auth, const std::string& user, const std::string& password) {
  Request r;
  r.path = path;
  r.authType = auth;
  r.user = user;
  r.password = password;
  return r;
}

std::string baseUrl(int port, bool tls) {
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
}

std::string rawExchange(int port, const std::string& bytes, int timeout_ms, bool* closed) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (closed) *closed = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return got;
  }
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would kill
  // the test process.
  if (!bytes.empty()) (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Taken after the send, so timeout_ms limits only the wait for the answer.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Recomputed each round, so an answer trickling in cannot stretch the total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // An orderly close and a receive error both count as closed; running out of time does not.
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return got;
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Resident memory of the whole process, client and server together, or 0 if the line is not found.
long rssKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void ServerTest::SetUp() {
  port = qarv::test::freeTcpPort();
  base = baseUrl(port);
  httpd_set_bind_addr("127.0.0.1");
  httpd_set_port(static_cast<uint16_t>(port));
}

void ServerTest::TearDown() { httpd_destroy(); }

void ServerTest::start() {
  // A failed ASSERT leaves only start(), not its caller.
  herror_t e = httpd_init();
  ASSERT_EQ(e, nullptr) << herror_message(e);
  e = httpd_run();
  ASSERT_EQ(e, nullptr) << herror_message(e);
}

// Takes over err and releases it, so the caller must not use it afterwards. A failure is recorded
// but the caller goes on.
void expectOk(herror_t err) {
  EXPECT_EQ(err, nullptr) << herror_message(err);
  herror_release(err);
}

}  // namespace httptest
