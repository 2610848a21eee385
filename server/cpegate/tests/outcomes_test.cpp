// What a CPE has done is neither lost nor done twice, against the real program, the real modules and a
// private database: an outcome whose write fails is kept and written once the database takes it again,
// and its work is not sent meanwhile; work whose session ends before the CPE's answer is sent again a
// few times only, across restarts of the program, then ends failed with the reason while the work
// queued behind it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>

#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/cpe/testcpe.h"

using namespace cpegatetest;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::RpcSeen;
using qarv::testcpe::TestCpe;

namespace {

class Outcomes : public ::testing::Test {
 protected:
  void TearDown() override {
    db.exec("DROP TRIGGER IF EXISTS tg_refused_write");
    if (HasFailure()) std::cerr << "cpegate log:\n" << tree.logText();
  }
  std::unique_ptr<TestCpe> registered(const std::string& serial) {
    CpeConfig config;
    config.identity.serialNumber = serial;
    config.acsUrl = tree.acsUrl();
    auto c = std::make_unique<TestCpe>(config);
    auto r = c->runSession({"1 BOOT"});
    EXPECT_TRUE(r.ok) << r.error;
    return c;
  }
  std::string deviceId(const std::string& serial) {
    return db.scalar("SELECT ID FROM t_device WHERE OUI='00AABB' AND SERIALNUMBER='" + serial + "'");
  }
  // The operator RPC's key prefix.
  std::string queueOperatorRpc(const std::string& device, const std::string& method, const std::string& text) {
    db.exec("INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST, STATUS) VALUES (" + device + ", '" + method +
            "', '" + text + "', 0)");
    db.exec("COMMIT");
    return "op:" + db.scalar("SELECT MAX(ID) FROM t_rpc_operator") + ":";
  }
  // A deploy task of one template for the device: lines (type 0) or a whole file (type 1). Its key prefix.
  std::string deployTask(int taskId, int type, const std::string& content, const std::string& device) {
    addDeployTask(db, tree, taskId, type, content, device);
    return "cfg:" + std::to_string(taskId) + ":";
  }
  // A backup task for the device: its key prefix.
  std::string backupTask(int taskId, const std::string& device) {
    const std::string task = std::to_string(taskId);
    db.exec("INSERT INTO t_backup_task (ID, NAME, TYPE, STATUS, DESCRIPTION) VALUES (" + task + ", 'bak" + task +
            "', 0, 0, 'backup')");
    db.exec("INSERT INTO t_backup_devices (BACKUP_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (" + task + ", " + device +
            ", -1)");
    db.exec("COMMIT");
    return "bak:" + task + ":";
  }
  // A session of the CPE on one connection, every RPC answered; `before(rpc)` runs before the answer to
  // each goes, and returns false to end the session there, unanswered (the connection closes). The
  // keys of the RPCs received, and whether the ACS ended the session (204).
  struct Walk {
    std::vector<std::string> keys;
    std::vector<std::string> methods;
    bool ended = false;
  };
  Walk walk(TestCpe& c, const std::vector<std::string>& events, const std::function<bool(const RpcSeen&)>& before) {
    Walk w;
    auto reply = c.post(c.informEnvelope(events));
    EXPECT_EQ(reply.status, 200);
    reply = c.post("");
    while (reply.status == 200 && !reply.body.empty() && w.keys.size() < 20) {
      RpcSeen rpc;
      const std::string answer = c.answer(reply.body, rpc);
      w.keys.push_back(rpc.key);
      w.methods.push_back(rpc.method);
      if (!before(rpc)) break;
      reply = c.post(answer);
    }
    w.ended = reply.status == 204;
    c.closeConnection();
    return w;
  }
  static bool sent(const std::vector<std::string>& keys, const std::string& prefix) {
    for (const std::string& k : keys)
      if (k.rfind(prefix, 0) == 0) return true;
    return false;
  }
  static size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  qarv::test::TestDatabase db{"cpegate_outcomes"};
  CpegateTree tree{db};
};

const char* const kNtpLine = "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:10.0.0.8;\r\n";
const char* const kNtpOperation = "InternetGatewayDevice.Time.\\r\\nSetParameterValues:NTPServer1:string:10.0.0.9;";
const char* const kReadOperation = "InternetGatewayDevice.DeviceInfo.\\r\\nGetParameterValues:SoftwareVersion;";

// The table an outcome goes to refuses the write (as a database that failed between the CPE's answer
// and its write) while reads still work: the answer's session ends as usual, the log names the write
// that failed, the work is not sent again in the next session, also after the program was killed and
// started again; once the table takes writes again the outcome is written, and still nothing is sent
// again.
TEST_F(Outcomes, AnOutcomeWhoseWriteFailedIsWrittenLaterAndItsWorkNeverSentAgain) {
  ASSERT_TRUE(tree.start());
  struct Case {
    const char* serial;
    const char* work;  // in the log line of the write
    const char* refusing;  // the statement that the outcome's table refuses
    std::function<std::string(const std::string& device)> queue;  // gives the work's key prefix
    const char* outcome;  // its stored outcome
    const char* pending;  // its value while the outcome is not written
    const char* written;  // once written
  } cases[] = {
      {"KEPT1", "SetParameterValues of operator RPC", "UPDATE ON t_rpc_operator",
       [&](const std::string& d) { return queueOperatorRpc(d, "SetParameterValues", kNtpOperation); },
       "SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator", "0|", "1|Success!"},
      {"KEPT2", "deploy task 30", "UPDATE ON t_deploy_devices",
       [&](const std::string& d) { return deployTask(30, 0, kNtpLine, d); },
       "SELECT FINISH_STATUS FROM t_deploy_devices WHERE DEPLOY_TASK_ID = 30", "-1", "3"},
      {"KEPT3", "Download of deploy task 31", "INSERT ON t_transfer_wait",
       [&](const std::string& d) { return deployTask(31, 1, std::string(256, 'c'), d); },
       "SELECT COUNT(*) FROM t_transfer_wait", "0", "1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.serial);
    auto c = registered(k.serial);
    const std::string key = k.queue(deviceId(k.serial));
    auto answered = walk(*c, {"6 CONNECTION REQUEST"}, [&](const RpcSeen& rpc) {
      if (sent({rpc.key}, key))
        db.exec(std::string("CREATE TRIGGER tg_refused_write BEFORE ") + k.refusing +
                " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'the disk is gone'");
      return true;
    });
    EXPECT_TRUE(sent(answered.keys, key));
    EXPECT_TRUE(answered.ended);
    EXPECT_EQ(db.scalar(k.outcome), k.pending);
    const std::string line = std::string("the outcome of ") + k.work;
    EXPECT_TRUE(waitFor([&] {
      const std::string log = tree.logText();
      const size_t at = log.find(line);
      return at != std::string::npos && log.find("00AABB-" + std::string(k.serial), at) != std::string::npos &&
             log.find("could not be written", at) != std::string::npos && log.find("the disk is gone", at) != std::string::npos;
    }));

    // The program is killed and started again meanwhile: the outcome stays kept.
    tree.stop();
    ASSERT_TRUE(tree.start());
    auto meanwhile = c->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(meanwhile.ok) << meanwhile.error;
    std::vector<std::string> keys;
    for (const RpcSeen& rpc : meanwhile.rpcs) keys.push_back(rpc.key);
    EXPECT_FALSE(sent(keys, key));

    db.exec("DROP TRIGGER tg_refused_write");
    EXPECT_TRUE(waitFor([&] { return db.scalar(k.outcome) == k.written; }));
    EXPECT_TRUE(waitFor([&] {
      const std::string log = tree.logText();
      const size_t at = log.find(line, log.find("the disk is gone"));
      return at != std::string::npos && log.find("kept while the database failed, is written now", at) != std::string::npos;
    }));
    auto after = c->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(after.ok) << after.error;
    keys.clear();
    for (const RpcSeen& rpc : after.rpcs) keys.push_back(rpc.key);
    EXPECT_FALSE(sent(keys, key));
    db.exec("DELETE FROM t_rpc_operator");
    db.exec("COMMIT");
  }
}

// A CPE that restarts on an RPC (its session ends before the answer) is sent the RPC again in its next
// boot session (an operator RPC, a template line, a Download, an Upload), three times in all, also when the program restarts between them; then the work ends
// failed with the reason, logged once, and the operator RPC queued behind it is sent and done.
TEST_F(Outcomes, WorkWhoseSessionsEndBeforeItsAnswerEndsFailedAfterThreeSends) {
  ASSERT_TRUE(tree.start());
  const std::string reason = "sent 3 times; the CPE's session ended each time before its answer";
  const std::string quoted = "sent 3 times; the CPE''s session ended each time before its answer";
  struct Case {
    const char* serial;
    std::function<std::string(const std::string& device)> queue;  // gives the work's key prefix
    std::string outcome;  // its stored outcome once ended
  } cases[] = {
      {"LOOP1", [&](const std::string& d) { return queueOperatorRpc(d, "SetParameterValues", kNtpOperation); },
       "SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator WHERE METHOD = 'SetParameterValues'"},
      {"LOOP2", [&](const std::string& d) { return deployTask(40, 0, kNtpLine, d); },
       "SELECT CONCAT(FINISH_STATUS, '|', LOCATE('" + quoted + "', FAULTSTRING) > 0) FROM t_deploy_devices"
       " WHERE DEPLOY_TASK_ID = 40"},
      {"LOOP3", [&](const std::string& d) { return deployTask(41, 1, std::string(256, 'c'), d); },
       "SELECT CONCAT(FINISH_STATUS, '|', LOCATE('" + quoted + "', FAULTSTRING) > 0) FROM t_deploy_devices"
       " WHERE DEPLOY_TASK_ID = 41"},
      {"LOOP4", [&](const std::string& d) { return backupTask(42, d); },
       "SELECT CONCAT(FINISH_STATUS, '|', LOCATE('" + quoted + "', FAULTSTRING) > 0) FROM t_backup_devices"
       " WHERE BACKUP_TASK_ID = 42"},
  };
  const std::string expected[] = {"2|" + reason, "2|1", "2|1", "2|1"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.serial);
    auto c = registered(k.serial);
    const std::string device = deviceId(k.serial);
    const std::string key = k.queue(device);
    // Sent without a key: known by its method.
    queueOperatorRpc(device, "GetParameterValues", kReadOperation);
    auto readSent = [](const std::vector<std::string>& methods) {
      return std::find(methods.begin(), methods.end(), "GetParameterValues") != methods.end();
    };
    for (int send = 1; send <= 3; ++send) {
      SCOPED_TRACE(send);
      if (send == 3) {  // the program is killed and started again: the sends stay counted
        tree.stop();
        ASSERT_TRUE(tree.start());
      }
      auto cut = walk(*c, {"1 BOOT"}, [&](const RpcSeen& rpc) { return !sent({rpc.key}, key); });
      EXPECT_TRUE(sent(cut.keys, key));
      EXPECT_FALSE(readSent(cut.methods));
      EXPECT_FALSE(cut.ended);
    }
    auto last = c->runSession({"1 BOOT"});
    ASSERT_TRUE(last.ok) << last.error;
    std::vector<std::string> keys, methods;
    for (const RpcSeen& rpc : last.rpcs) {
      keys.push_back(rpc.key);
      methods.push_back(rpc.method);
    }
    EXPECT_FALSE(sent(keys, key));
    EXPECT_TRUE(readSent(methods));
    EXPECT_EQ(db.scalar(k.outcome), expected[i]);
    EXPECT_EQ(db.scalar("SELECT STATUS FROM t_rpc_operator WHERE METHOD = 'GetParameterValues' AND DEVICEID = " + device),
              "1");
    EXPECT_EQ(occurrences(tree.logText(), "of device 00AABB-" + std::string(k.serial) + ": " + reason), 1u);
    auto after = c->runSession({"1 BOOT"});
    ASSERT_TRUE(after.ok) << after.error;
    keys.clear();
    for (const RpcSeen& rpc : after.rpcs) keys.push_back(rpc.key);
    EXPECT_FALSE(sent(keys, key));
    db.exec("DELETE FROM t_rpc_operator");
    db.exec("COMMIT");
  }
}

// The lines of one template count as one send: a CPE that takes the first line and restarts on the
// second is sent the template three times, then its row ends failed with the reason and nothing of it
// goes out again.
TEST_F(Outcomes, ATemplateWhoseLaterLineIsCutEndsFailedAfterThreeSends) {
  ASSERT_TRUE(tree.start());
  auto c = registered("LOOPLINES");
  const std::string key = deployTask(
      43, 0, "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:10.0.0.1;\r\n"
             "SetParameterValues:NTPServer2:string:10.0.0.2;\r\n",
      deviceId("LOOPLINES"));
  for (int send = 1; send <= 3; ++send) {
    SCOPED_TRACE(send);
    int lines = 0;
    auto cut = walk(*c, {"1 BOOT"}, [&](const RpcSeen& rpc) { return !sent({rpc.key}, key) || ++lines < 2; });
    EXPECT_EQ(lines, 2);
    EXPECT_FALSE(cut.ended);
  }
  auto last = c->runSession({"1 BOOT"});
  ASSERT_TRUE(last.ok) << last.error;
  std::vector<std::string> keys;
  for (const RpcSeen& rpc : last.rpcs) keys.push_back(rpc.key);
  EXPECT_FALSE(sent(keys, key));
  EXPECT_EQ(db.scalar("SELECT CONCAT(FINISH_STATUS, '|', LOCATE('sent 3 times', FAULTSTRING) > 0) FROM"
                      " t_deploy_devices WHERE DEPLOY_TASK_ID = 43"),
            "2|1");
}

}  // namespace
