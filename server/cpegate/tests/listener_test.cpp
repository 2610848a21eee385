// How CPEs reach the endpoint: authentication schemes, paths and TLS, against the real program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/dbproxy.h"
#include "tests/support/testenv.h"

using namespace cpegatetest;
using qarv::testcpe::AcsAuth;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::TestCpe;

namespace {

// Started while its database is down (after a power cut the database may come up after the programs),
// the endpoint says why in its log at once, listens within a few seconds of the database's return, and
// serves CPEs.
TEST(CwmpListener, ADatabaseDownAtTheStartIsWaitedForAndCpesServedOnceItAnswers) {
  qarv::test::TestDatabase db("cpegate_start_wait");
  qarv::test::DbProxy proxy(db.host(), db.port());
  proxy.cut();
  CpegateTree tree(db);
  tree.cwmpd = {{"DataBaseHost", "127.0.0.1"}, {"DataBasePort", std::to_string(proxy.port())}};
  ASSERT_TRUE(tree.launch());
  ASSERT_TRUE(waitFor([&] { return tree.logText().find("the database cannot be opened [") != std::string::npos; }))
      << tree.logText();
  EXPECT_TRUE(tree.running());
  EXPECT_FALSE(portOpen(tree.port));
  proxy.restore();
  ASSERT_TRUE(waitFor([&] { return portOpen(tree.port); }, 10000)) << tree.logText();
  CpeConfig config;
  config.identity.serialNumber = "WAITED-1";
  config.acsUrl = tree.acsUrl();
  TestCpe cpe(config);
  const auto session = cpe.runSession({"1 BOOT"});
  EXPECT_TRUE(session.ok) << session.error;
  EXPECT_NE(tree.logText().find("the database answers after"), std::string::npos);
}

// The configured pair, with no CPE authentication user: the mode decides the scheme, and Basic is
// asked for only over HTTPS (over plain HTTP the password would cross readable; Digest is asked instead).
TEST(CwmpListener, CpesAuthenticateWithTheConfiguredScheme) {
  struct Case {
    const char* mode;
    bool https;
    AcsAuth scheme;
    const char* password;
    bool accepted;
    bool warned;  // a refusal is logged for wrong credentials or Basic over plain HTTP, not for none
  } cases[] = {
      {"None", false, AcsAuth::None, "", true, false},
      {"None", false, AcsAuth::Challenged, "cpe-secret", true, false},
      {"Basic", true, AcsAuth::Basic, "cpe-secret", true, false},
      {"Basic", true, AcsAuth::Challenged, "cpe-secret", true, false},
      {"Basic", true, AcsAuth::Basic, "wrong", false, true},
      {"Basic", true, AcsAuth::Basic, "cpe-secre", false, true},
      {"Basic", true, AcsAuth::Basic, "cpe-secret2", false, true},
      {"Basic", true, AcsAuth::None, "", false, false},
      {"Basic", false, AcsAuth::Challenged, "cpe-secret", true, false},
      {"Basic", false, AcsAuth::Basic, "cpe-secret", false, true},  // Basic over plain HTTP: refused, and said
      {"MD5", false, AcsAuth::Digest, "cpe-secret", true, false},
      {"MD5", false, AcsAuth::Challenged, "cpe-secret", true, false},
      {"MD5", false, AcsAuth::Digest, "wrong", false, true},
  };
  qarv::test::TestDatabase db("cpegate_auth");
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.mode) + (k.https ? " https " : " http ") + k.password);
    CpegateTree tree(db);
    tree.cwmpd = {{"ConnRequestAuthMode", k.mode},
                  {"ConnRequestUsername", "cpe-user"},
                  {"ConnRequestPassword", stored("cpe-secret")}};
    CpeConfig config;
    if (k.https) {
      std::string both;
      ASSERT_TRUE(makeCertificate(tree, both, config.caFile));
      tree.cwmpd["IsHttps"] = "1";
      tree.cwmpd["SSLMode"] = "5";
      tree.cwmpd["SSLCertFileName"] = both;
    }
    ASSERT_TRUE(tree.start());
    config.identity.serialNumber = std::string("AUTH-") + k.mode + "-" + (k.accepted ? "ok" : "no");
    config.acsUrl = tree.acsUrl(k.https ? "https" : "http");
    config.auth = k.scheme;
    config.acsUser = "cpe-user";
    config.acsPassword = k.password;
    TestCpe cpe(config);
    auto r = cpe.runSession({"1 BOOT"});
    if (k.accepted) {
      EXPECT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.rpcs.size(), 1u);
    } else {
      EXPECT_EQ(r.inform.status, 401);
    }
    EXPECT_EQ(tree.logText().find("cpe-secret"), std::string::npos);
    EXPECT_EQ(tree.logText().find("from 127.0.0.1 refused") != std::string::npos, k.warned);
  }
}

// Basic over HTTPS with a CPE authentication user: the user's pair and the configured one both pass.
TEST(CwmpListener, BasicOverHttpsProvesAUsersPairOrTheConfiguredOne) {
  qarv::test::TestDatabase db("cpegate_basic_users");
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  db.exec("COMMIT");
  CpegateTree tree(db);
  std::string both, cert;
  ASSERT_TRUE(makeCertificate(tree, both, cert));
  tree.cwmpd = {{"ConnRequestAuthMode", "Basic"},       {"ConnRequestUsername", "cpe-user"},
                {"ConnRequestPassword", stored("cpe-secret")}, {"IsHttps", "1"},
                {"SSLMode", "5"},                         {"SSLCertFileName", both}};
  ASSERT_TRUE(tree.start());
  struct Case {
    const char* serial;
    const char* user;
    const char* password;
    bool served;
  } cases[] = {
      {"BUSER1", "acsuser", "pw1", true},
      {"BCONF1", "cpe-user", "cpe-secret", true},
      {"BWRONG1", "acsuser", "cpe-secret", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.serial);
    CpeConfig config;
    config.identity.serialNumber = k.serial;
    config.acsUrl = tree.acsUrl("https");
    config.caFile = cert;
    config.acsUser = k.user;
    config.acsPassword = k.password;
    TestCpe cpe(config);
    auto r = cpe.runSession({"0 BOOTSTRAP", "1 BOOT"});
    EXPECT_EQ(r.ok, k.served) << r.error;
    EXPECT_EQ(r.inform.status, k.served ? 200 : 401);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE SERIALNUMBER='" + std::string(k.serial) + "'"),
              k.served ? "1" : "0");
  }
  EXPECT_EQ(tree.logText().find("pw1"), std::string::npos);
  EXPECT_EQ(tree.logText().find("cpe-secret"), std::string::npos);
}

TEST(CwmpListener, OtherPathsGetNotFoundAndTheRootPageAnswers) {
  qarv::test::TestDatabase db("cpegate_paths");
  CpegateTree tree(db);
  tree.cwmpd = {{"RegisterDir", "/cwmp"}};
  ASSERT_TRUE(tree.start());
  CpeConfig config;
  config.acsUrl = "http://127.0.0.1:" + std::to_string(tree.port) + "/foo";
  TestCpe other(config);
  auto r = other.post("x");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Resource \"/foo\" not found");
  config.acsUrl = tree.acsUrl();  // /acs is not the CWMP path here
  TestCpe old(config);
  EXPECT_EQ(old.post("x").status, 404);
  config.acsUrl = "http://127.0.0.1:" + std::to_string(tree.port) + "/cwmp";
  TestCpe cpe(config);
  auto s = cpe.runSession({"1 BOOT"});
  EXPECT_TRUE(s.ok) << s.error;
}

TEST(CwmpListener, SessionsRunOverTls) {
  qarv::test::TestDatabase db("cpegate_tls");
  CpegateTree tree(db);
  std::string both, cert;
  ASSERT_TRUE(makeCertificate(tree, both, cert));
  tree.cwmpd = {{"IsHttps", "1"}, {"SSLMode", "5"}, {"SSLCertFileName", both}};
  ASSERT_TRUE(tree.start());
  CpeConfig config;
  config.identity.serialNumber = "TLS1";
  config.acsUrl = tree.acsUrl("https");
  config.caFile = cert;
  TestCpe cpe(config);
  auto r = cpe.runSession({"1 BOOT"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM t_device WHERE SERIALNUMBER='TLS1'"), "1");
  config.acsUrl = tree.acsUrl("http");  // plain HTTP is not served
  TestCpe plain(config);
  EXPECT_FALSE(plain.post("").status == 204);
}

}  // namespace
