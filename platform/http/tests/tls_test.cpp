// HTTPS: certificate and key from one PEM file, TLS 1.2 as the floor of every mode, failures that stop the start.
#include <string>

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
