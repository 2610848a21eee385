// Packets reach the module named in header byte 1; other values are dropped without a reply.
#include <gtest/gtest.h>

#include "server/hub/tests/hub_tree.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

using namespace hubtest;

namespace {

class HubDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    openOperatorSession(db);
    port = qarv::test::freeTcpPort();
    tree.writeServerIni(HubTree::coreSettings(db.host(), db.port(), db.name(), db.user(), db.password(), port));
    tree.writeSystemParamIni("[BASE]\nHeartTime=20\n");
    ASSERT_TRUE(tree.start("0 0 1033"));
    ASSERT_TRUE(waitForListener(port));
  }
  void TearDown() override { EXPECT_TRUE(tree.terminate()); }

  qarv::test::TestDatabase db{"hub_dispatch"};
  HubTree tree;
  int port = 0;
};

}  // namespace

TEST_F(HubDispatch, TelemetryPacketsReachTheTelemetryModuleWithThePool) {
  HubClient client(port);
  ASSERT_TRUE(client.send(telemetryProbe()));
  Packet reply;
  ASSERT_TRUE(client.receive(reply));
  ASSERT_GE(reply.size(), 8u);
  EXPECT_EQ(reply[0], 2);  // reply
  EXPECT_EQ(reply[1], 5);
  EXPECT_EQ(reply[3], 5);
}

TEST_F(HubDispatch, UnknownModuleBytesAreDroppedWithoutReply) {
  struct Case {
    int module;
    const char* why;
  };
  for (const Case& c : {Case{0, "no module 0"}, Case{6, "module 6 is the client's own"}, Case{7, "first unknown"},
                        Case{255, "highest byte"}}) {
    HubClient client(port);
    // The probe behind the dropped packet gets the first reply on the connection.
    ASSERT_TRUE(client.send(request(c.module, 1, 5, {0, 0}))) << c.why;
    ASSERT_TRUE(client.send(telemetryProbe())) << c.why;
    Packet reply;
    ASSERT_TRUE(client.receive(reply)) << c.why;
    EXPECT_EQ(reply[1], 5) << c.why;
    EXPECT_FALSE(client.receive(reply, 300)) << c.why << ": a second reply arrived";
  }
  EXPECT_EQ(db.rowCount("select * from t_data_stat_devices"), 0);
}
