// New TLS connections against the real program at the shipped limits: a flood of handshakes from many
// addresses fills the rate in all, and the fleet's CPEs, each with few handshakes lately, keep their
// sessions beside it (those that proved before and new ones).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/hostile.h"

using namespace cpegatetest;
using qarv::test::connectFrom;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::TestCpe;

TEST(CwmpHandshakes, CpesWithFewHandshakesKeepTheirSessionsBesideAFlood) {
  qarv::test::TestDatabase db("cpegate_handshake_flood");
  db.exec("INSERT INTO t_device_auth_user (USERNAME, PASSWORD) VALUES ('acsuser', 'pw1')");
  CpegateTree tree(db);
  std::string both, cert;
  ASSERT_TRUE(makeCertificate(tree, both, cert));
  tree.cwmpd = kShippedLimits;
  tree.cwmpd["IsHttps"] = "1";
  tree.cwmpd["SSLMode"] = "5";
  tree.cwmpd["SSLCertFileName"] = both;
  ASSERT_TRUE(tree.start());
  auto config = [&](const std::string& serial, const std::string& source) {
    CpeConfig c;
    c.identity.serialNumber = serial;
    c.acsUrl = tree.acsUrl("https");
    c.caFile = cert;
    c.acsUser = "acsuser";
    c.acsPassword = "pw1";
    c.source = source;
    return c;
  };
  // CPEs that proved before, each at its own address.
  const int cpes = 10;
  for (int i = 0; i < cpes; ++i) {
    TestCpe cpe(config("HS-KNOWN-" + std::to_string(i), "127.0.4." + std::to_string(2 + i)));
    ASSERT_TRUE(cpe.runSession({"1 BOOT"}).ok);
  }
  // The flood: connections from 60 addresses, closed at once, as fast as they go.
  std::atomic<bool> stop{false};
  std::atomic<long> connects{0};
  std::vector<std::thread> flood;
  for (int a = 0; a < 60; ++a)
    flood.emplace_back([&, a] {
      const std::string from = "127.0.5." + std::to_string(2 + a);
      while (!stop) {
        const int fd = connectFrom(tree.port, from);
        if (fd >= 0) close(fd);
        ++connects;
      }
    });
  // Long enough for the flood to have spent the burst in all.
  ASSERT_TRUE(qarv::test::waitFor([&] { return connects.load() > 150000; }, 60000));
  int provedOk = 0, newOk = 0;
  for (int i = 0; i < cpes; ++i) {
    TestCpe known(config("HS-KNOWN-" + std::to_string(i), "127.0.4." + std::to_string(2 + i)));
    provedOk += known.runSession({"2 PERIODIC"}).ok;
    TestCpe fresh(config("HS-NEW-" + std::to_string(i), "127.0.6." + std::to_string(2 + i)));
    newOk += fresh.runSession({"0 BOOTSTRAP", "1 BOOT"}).ok;
  }
  stop = true;
  for (std::thread& t : flood) t.join();
  std::printf("[ figures ] beside %ld flooding connections: %d of %d CPEs that proved before, %d of %d new ones\n",
              connects.load(), provedOk, cpes, newOk, cpes);
  EXPECT_GE(provedOk, cpes * 9 / 10);
  EXPECT_GE(newOk, cpes * 9 / 10);
  EXPECT_NE(tree.logText().find("TLS handshakes beyond their rate"), std::string::npos);
}
