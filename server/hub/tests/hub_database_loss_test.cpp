// The real hub whose database goes away between two operator requests (its connections cut, new ones
// refused): every request is still answered, a login too, marked as failed for the database, with the failure in
// the log; the software deploy task that the earlier requests began does not stay behind: it is gone
// once its time is up after the database came back, while a task made whole stays.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include "platform/wirelink/packet_reader.h"
#include "platform/wirelink/packet_writer.h"
#include "server/hub/tests/hub_tree.h"
#include "tests/support/dbproxy.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

using namespace hubtest;
using qarv::packet::PacketWriter;

namespace {

const qarv::packet::LogContext kQuiet{"TEST", "test"};

// A provisioning request (module 3) that wants its reply.
Packet provisionRequest(int group, int command, const std::function<void(PacketWriter&)>& fields) {
  PacketWriter w(kQuiet);
  w.setHeader(qarv::packet::kRequest, 3, static_cast<uint8_t>(group), static_cast<uint8_t>(command), 1);
  fields(w);
  const unsigned char* bytes = w.finish();
  return Packet(bytes, bytes + w.length());
}

Packet addDeploySoftTask(const std::string& name) {
  const int now = static_cast<int>(std::time(nullptr));
  return provisionRequest(6, 1, [&](PacketWriter& w) {
    w.addString("Login operator", "hubtest");
    w.addString("SoftName", "image");
    w.addInt("id", 0);
    w.addString("name", name);
    w.addInt("type", 1);
    w.addInt("createTime", now);
    w.addInt("dispatchType", 0);
    w.addInt("dispatchTime", 0);
    w.addString("creator", "hubtest");
    w.addInt("status", 0);
    w.addInt("startTime", now);
    w.addInt("endTime", now);
    w.addString("description", "");
  });
}

Packet addDeployTaskSoftware(int taskId) {
  return provisionRequest(6, 2, [&](PacketWriter& w) {
    w.addString("Login operator", "hubtest");
    w.addInt("deploy_task_id", taskId);
    w.addInt("device_software_id", 1);
  });
}

Packet addTaskDevices(int taskId) {
  return provisionRequest(2, 2, [&](PacketWriter& w) {
    w.addInt("ptknumber", 1);
    w.addInt("ptkcount", 1);
    w.addString("Login operator", "hubtest");
    w.addInt("opercode", 1);
    w.addInt("taskId", taskId);
    w.addSequence("device", 1);
    w.addInt("deviceid", 7);
  });
}

Packet taskList() { return provisionRequest(2, 3, [](PacketWriter&) {}); }

// An operator's login (module 1), the one request taken without a session.
Packet login(const std::string& name) {
  PacketWriter w(kQuiet);
  w.setHeader(qarv::packet::kRequest, 1, 1, 1, 1);
  const std::string password = "any-pw";
  w.addBitString("Login name", name.data(), static_cast<int>(name.size()));
  w.addBitString("Password", password.data(), static_cast<int>(password.size()));
  w.addInt("Hub port", 0);
  w.addInt("Listen port", 0);
  const unsigned char* bytes = w.finish();
  return Packet(bytes, bytes + w.length());
}

// The reply to one request on a connection of its own; empty when none came.
Packet ask(int port, const Packet& request) {
  HubClient client(port);
  Packet reply;
  if (!client.send(request) || !client.receive(reply, 20000)) return {};
  return reply;
}

// The INTEGERs of a reply's body, in order.
std::vector<int> ints(const Packet& reply) {
  std::vector<int> out;
  qarv::packet::FieldReader r(kQuiet, reply.data(), static_cast<int>(reply.size()));
  int v = 0;
  while (r.readInt("v", v)) out.push_back(v);
  return out;
}

// The task ids of a TaskList reply of one packet.
std::vector<int> listedTasks(const Packet& reply) {
  std::vector<int> ids;
  qarv::packet::FieldReader r(kQuiet, reply.data(), static_cast<int>(reply.size()));
  int count = 0, number = 0, id = 0;
  if (!r.readInt("count", count) || !r.readInt("number", number)) return ids;
  while (r.nextSequence("Task") && r.readInt("id", id)) {
    ids.push_back(id);
    std::string text;
    int v = 0;
    r.readString("name", text, 200), r.readInt("type", v), r.readInt("createtime", v), r.readInt("dispatchtype", v),
        r.readInt("dispatchtime", v), r.readString("creator", text, 200), r.readInt("status", v),
        r.readInt("starttime", v), r.readInt("endtime", v), r.readString("description", text, 400),
        r.readInt("RESULT", v);
  }
  return ids;
}

class HubDatabaseLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    openOperatorSession(db);
    port = qarv::test::freeTcpPort();
    tree.writeServerIni(HubTree::coreSettings("127.0.0.1", proxy.port(), db.name(), db.user(), db.password(), port));
    tree.writeSystemParamIni("[BASE]\nHeartTime=20\n");
    ASSERT_TRUE(tree.start("0 0 1033"));
    ASSERT_TRUE(waitForListener(port));
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "hub log:\n" << tree.logText();
    proxy.restore();
    EXPECT_TRUE(tree.terminate());
  }

  qarv::test::TestDatabase db{"hub_dbloss"};
  qarv::test::DbProxy proxy{db.host(), db.port()};
  HubTree tree;
  int port = 0;
};

}  // namespace

TEST_F(HubDatabaseLoss, EveryRequestIsAnsweredAndAHalfMadeTaskDoesNotStayBehind) {
  const Packet made = ask(port, addDeploySoftTask("half made"));
  ASSERT_GE(made.size(), 8u);
  const std::vector<int> madeFields = ints(made);
  ASSERT_EQ(madeFields.size(), 2u);
  ASSERT_EQ(madeFields[0], 1);
  const int taskId = madeFields[1];
  EXPECT_EQ(ints(ask(port, addDeployTaskSoftware(taskId))), std::vector<int>{1});

  proxy.cut();
  struct Case {
    const char* name;
    Packet request;
    std::vector<int> fields;  // the failure answer's
  } cases[] = {
      {"the last step of the task's creation", addTaskDevices(taskId), {0}},
      {"a list", taskList(), {}},
      {"another task", addDeploySoftTask("later"), {0, 0}},
      {"a login", login("hubtest"), {0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Packet reply = ask(port, k.request);
    ASSERT_GE(reply.size(), 8u) << "no answer";
    EXPECT_EQ(reply[0], qarv::packet::kReply);
    EXPECT_EQ(reply[4], qarv::packet::kDatabaseFailed);
    EXPECT_EQ(ints(reply), k.fields);
  }
  EXPECT_NE(tree.logText().find("access check failed : ["), std::string::npos);

  proxy.restore();
  EXPECT_TRUE(waitFor([&] {
    const Packet reply = ask(port, taskList());
    return reply.size() >= 8 && reply[4] == 0;
  }));
  // A task made whole beside it.
  const std::vector<int> whole = ints(ask(port, addDeploySoftTask("whole")));
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(ints(ask(port, addDeployTaskSoftware(whole[1]))), std::vector<int>{1});
  EXPECT_EQ(ints(ask(port, addTaskDevices(whole[1]))), std::vector<int>{1});
  // Once its time is up (its creation began long ago), the half-made task goes with what it had; the
  // whole one stays.
  db.exec("UPDATE t_deploy_task SET UNFINISHED = UNFINISHED - 300 WHERE UNFINISHED > 0");
  db.exec("COMMIT");
  const std::string half = std::to_string(taskId);
  EXPECT_TRUE(waitFor(
      [&] {
        return db.scalar("SELECT COUNT(*) FROM t_deploy_task WHERE ID = " + half) == "0" &&
               db.scalar("SELECT COUNT(*) FROM t_deploy_device_software WHERE DEPLOY_TASK_ID = " + half) == "0";
      },
      15000));
  EXPECT_EQ(listedTasks(ask(port, taskList())), std::vector<int>{whole[1]});
}
