#pragma once
// A small HTTP client for the tests (libcurl), and a fixture that gives every test a fresh server on a free port.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/http/httpd.h"

namespace httptest {

struct Reply {
  CURLcode result = CURLE_OK;
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  long newConnections = 0;  // connections opened for this request (0: reused)
  long localPort = 0;
};

struct Request {
  std::string method = "GET";
  std::string path = "/";
  std::string body;
  std::vector<std::string> headers;
  std::string user, password;
  unsigned long authType = CURLAUTH_NONE;
  std::string caFile;                                // HTTPS: the authority to trust
  long sslVersion = CURL_SSLVERSION_DEFAULT;         // HTTPS: protocol bounds
  std::string cipherList;                            // HTTPS: e.g. "DEFAULT@SECLEVEL=0" to allow old protocols
  std::function<size_t(char*, size_t)> source;       // streamed request body (with uploadSize)
  curl_off_t uploadSize = -1;
  std::function<void(const char*, size_t)> sink;     // streamed answer body (instead of Reply::body)
};

// A GET of path, with credentials when auth is set.
Request requestFor(const std::string& path, unsigned long auth = CURLAUTH_NONE, const std::string& user = "",
                   const std::string& password = "");

// One client; keeps its connection between requests (keep-alive).
class Client {
 public:
  explicit Client(std::string base) : base_(std::move(base)), h_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(h_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Reply send(const Request& r);

 private:
  std::string base_;
  CURL* h_;
};

// Base URL of the test server ("http://127.0.0.1:PORT").
std::string baseUrl(int port, bool tls = false);

// Sends raw bytes on a new TCP connection and returns what came back until the peer closed (or timeout_ms passed).
std::string rawExchange(int port, const std::string& bytes, int timeout_ms = 5000, bool* closed = nullptr);

// Runs a shell command; true on exit status 0.
bool shell(const std::string& command);

// VmRSS of this process in KiB.
long rssKiB();

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // init + run; the test fails when either fails.
  void start();
  int port = 0;
  std::string base;
};

// Fails the test with the error's text when the handle is set; releases it.
void expectOk(herror_t err);

}  // namespace httptest
