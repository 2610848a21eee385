// HTTPS: certificate and key from one PEM file, TLS 1.2 as the floor of every mode, failures that stop the start.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testclient.h"
#include "tests/support/testenv.h"

using namespace httptest;

namespace {

void okHandler(httpd_conn_t* conn, hrequest_t*) {
  expectOk(httpd_send_header(conn, 200, "OK"));
  expectOk(http_output_stream_write_string(httpd_get_output_stream(conn), "secure"));
}

// Test certificates made with the openssl program in a fresh folder.
struct Pki {
  std::string dir, cert, combined, encrypted, keyOnly, garbage;
};

const Pki& pki() {
  static Pki p = [] {
    Pki k;
    k.dir = qarv::test::makeTempDir("http_tls");
    k.cert = k.dir + "/cert.pem";
    k.combined = k.dir + "/combined.pem";
    k.encrypted = k.dir + "/encrypted.pem";
    k.keyOnly = k.dir + "/key.pem";
    k.garbage = k.dir + "/garbage.pem";
    std::string d = k.dir;
    bool ok = shell("cd '" + d +
                    "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                    " -keyout key.pem -out cert.pem -days 2 -subj /CN=127.0.0.1 >/dev/null 2>&1"
                    " && cat cert.pem key.pem > combined.pem"
                    " && openssl pkcs8 -topk8 -in key.pem -out enc.key -passout pass:s3cret -v2 aes-256-cbc"
                    " && cat cert.pem enc.key > encrypted.pem && echo 'not a certificate' > garbage.pem");
    EXPECT_TRUE(ok) << "openssl could not make the test certificates";
    return k;
  }();
  return p;
}

class Tls : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    base = baseUrl(port, true);
    expectOk(httpd_register("/", okHandler));
  }
  Reply get(long sslVersion = CURL_SSLVERSION_DEFAULT, const std::string& ciphers = "") {
    Request r;
    r.caFile = pki().cert;
    r.sslVersion = sslVersion;
    r.cipherList = ciphers;
    return Client(base).send(r);
  }
};

TEST_F(Tls, ServesHttpsWithCertificateAndKeyInOneFile) {
  EXPECT_EQ(httpd_set_ssl_context(2, pki().combined.c_str(), nullptr, 0), 1);
  start();
  Reply reply = get();
  EXPECT_EQ(reply.result, CURLE_OK);
  EXPECT_EQ(reply.body, "secure");
  EXPECT_NE(Client(baseUrl(port)).send(Request{}).status, 200) << "no plain HTTP on the TLS port";
}

TEST_F(Tls, EncryptedKeyWithItsPassword) {
  httpd_set_ssl_context(5, pki().encrypted.c_str(), "s3cret", 0);
  start();
  EXPECT_EQ(get().body, "secure");
}

TEST_F(Tls, EveryModeOffersTls12AndNothingOlder) {
  for (int mode = 0; mode <= 6; ++mode) {
    httpd_destroy();
    ServerTest::SetUp();
    base = baseUrl(port, true);
    expectOk(httpd_register("/", okHandler));
    httpd_set_ssl_context(mode, pki().combined.c_str(), "", 0);
    start();
    EXPECT_EQ(get(long{CURL_SSLVERSION_TLSv1_2} | long{CURL_SSLVERSION_MAX_TLSv1_2}).body, "secure") << mode;
    EXPECT_EQ(get(CURL_SSLVERSION_TLSv1_3).body, "secure") << mode;
    Reply old = get(long{CURL_SSLVERSION_TLSv1_0} | long{CURL_SSLVERSION_MAX_TLSv1_1}, "DEFAULT@SECLEVEL=0");
    EXPECT_NE(old.result, CURLE_OK) << "mode " << mode << " accepted TLS 1.1";
  }
}

TEST_F(Tls, SetUpThatCannotWorkStopsTheStart) {
  struct Case {
    const char* name;
    int mode;
    std::string file;
    const char* password;
  } cases[] = {
      {"no certificate file", 2, "", nullptr},
      {"missing file", 2, pki().dir + "/absent.pem", nullptr},
      {"certificate without key", 2, pki().cert, nullptr},
      {"key without certificate", 2, pki().keyOnly, nullptr},
      {"not PEM", 2, pki().garbage, nullptr},
      {"wrong key password", 2, pki().encrypted, "wrong"},
      {"no key password", 2, pki().encrypted, nullptr},
      {"unknown mode", 9, pki().combined, nullptr},
  };
  for (const Case& c : cases) {
    httpd_destroy();
    ServerTest::SetUp();
    expectOk(httpd_register("/", okHandler));
    httpd_set_ssl_context(c.mode, c.file.c_str(), c.password, 0);
    herror_t e = httpd_init();
    if (!e) e = httpd_run();
    EXPECT_EQ(herror_code(e), HTTPD_ERROR_TLS) << c.name << ": " << herror_message(e);
    herror_release(e);
    EXPECT_EQ(httpd_is_running(), 0) << c.name;
  }
}

TEST_F(Tls, SetSslContextReportsWhatItWasGiven) {
  EXPECT_EQ(httpd_set_ssl_context(2, "/some/file.pem", nullptr, 0), 1);
  EXPECT_EQ(httpd_set_ssl_context(2, "", nullptr, 0), 0);
  EXPECT_EQ(httpd_set_ssl_context(2, nullptr, nullptr, 0), 0);
  EXPECT_EQ(httpd_set_ssl_context(7, "/some/file.pem", nullptr, 0), 0);
}

}  // namespace

namespace {

// One HTTPS request on a new connection from `source`: true when answered 200.
bool getOnce(CURL* h, const std::string& url, const std::string& source) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_INTERFACE, source.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, pki().cert.c_str());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  long status = 0;
  return curl_easy_perform(h) == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
         status == 200;
}

}  // namespace

// A flood of TLS handshakes from one address is bounded by its rate (and all of them by theirs): beyond
// it a connection is closed before its handshake, and an established client beside it, as well as a
// client that connects anew from its own address, keeps being served.
TEST_F(Tls, AHandshakeFloodIsBoundedByItsRateWhileOthersAreServed) {
  httpd_set_ssl_context(2, pki().combined.c_str(), nullptr, 0);
  httpd_set_polling_threads(2);
  start();
  const std::string url = baseUrl(port, true) + "/";
  std::atomic<bool> stop{false};
  std::atomic<long> flooded{0}, floodServed{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 8; ++t)
    flood.emplace_back([&] {
      while (!stop) {
        CURL* h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        ++flooded;
        if (getOnce(h, url, "127.0.0.2")) ++floodServed;
        curl_easy_cleanup(h);
      }
    });
  // Established: one connection kept alive; new: a connection each time from an address of its own.
  CURL* kept = curl_easy_init();
  int keptServed = 0, newServed = 0, tries = 0;
  double slowestMs = 0;
  const auto started = std::chrono::steady_clock::now();
  for (; tries < 40; ++tries) {
    const auto t0 = std::chrono::steady_clock::now();
    keptServed += getOnce(kept, url, "127.0.0.1");
    slowestMs = std::max(slowestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    CURL* fresh = curl_easy_init();
    newServed += getOnce(fresh, url, "127.0.0.3");
    curl_easy_cleanup(fresh);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  stop = true;
  for (std::thread& t : flood) t.join();
  curl_easy_cleanup(kept);
  std::printf("[ figures ] TLS flood from one address: %ld tried in %.1f s, %ld served; beside it %d of %d kept-alive "
              "requests (slowest %.0f ms), %d of %d new connections served\n",
              flooded.load(), seconds, floodServed.load(), keptServed, tries, slowestMs, newServed, tries);
  EXPECT_EQ(keptServed, tries);
  EXPECT_EQ(newServed, tries);
  EXPECT_LT(floodServed, flooded) << "the flood was not bounded";
  EXPECT_LE(floodServed, static_cast<long>(100 + 50 * seconds)) << "beyond one address's rate and its burst";
}
