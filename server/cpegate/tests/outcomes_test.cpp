// What a CPE has done is neither lost nor done twice, against the real program, the real modules and a
// private database: an outcome whose write fails while the database is away is kept and written once it
// is back, and its work is not sent again; one the database refuses for good is logged and let go
// while the others are written; work whose session ends before the CPE's answer is sent again a few
// times only, across restarts of the program, then ends failed with the reason while the work queued
// behind it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>

#include <sys/stat.h>

#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/cpe/testcpe.h"
#include "tests/support/dbproxy.h"
#include "tests/support/small_disk.h"

using namespace cpegatetest;
using qarv::testcpe::CpeConfig;
using qarv::testcpe::RpcSeen;
using qarv::testcpe::TestCpe;

namespace {

class Outcomes : public ::testing::Test {
 protected:
  // The program reaches the database through a relay that the tests cut (the database away) and
  // restore; the tests themselves reach it directly.
  void SetUp() override {
    tree.cwmpd = {{"DataBaseHost", "127.0.0.1"}, {"DataBasePort", std::to_string(proxy.port())}};
  }
  void TearDown() override {
    proxy.restore();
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

  // `count` CPEs registered, serials <prefix>000 on, with their device ids.
  void registerFleet(const char* prefix, int count, std::vector<std::unique_ptr<TestCpe>>& cpes,
                     std::vector<std::string>& devices) {
    for (int i = 0; i < count; ++i) {
      char serial[16];
      std::snprintf(serial, sizeof serial, "%s%03d", prefix, i);
      cpes.push_back(registered(serial));
      devices.push_back(deviceId(serial));
    }
  }
  // Each CPE opens a session and is sent its first RPC, which must be of the key prefix: the answers,
  // ready to go.
  std::vector<std::string> heldAnswers(std::vector<std::unique_ptr<TestCpe>>& cpes, const std::string& prefix) {
    std::vector<std::string> answers;
    for (auto& c : cpes) {
      EXPECT_EQ(c->post(c->informEnvelope({"6 CONNECTION REQUEST"})).status, 200);
      const auto rpc = c->post("");
      EXPECT_EQ(rpc.status, 200);
      RpcSeen seen;
      answers.push_back(c->answer(rpc.body, seen));
      EXPECT_TRUE(sent({seen.key}, prefix)) << seen.key;
    }
    return answers;
  }
  static void answerAll(std::vector<std::unique_ptr<TestCpe>>& cpes, const std::vector<std::string>& answers) {
    for (size_t i = 0; i < cpes.size() && i < answers.size(); ++i) {
      cpes[i]->post(answers[i]);
      cpes[i]->closeConnection();
    }
  }

  std::string keptFile() const { return tree.dir + "/run/cpegate-kept-outcomes"; }

  qarv::test::TestDatabase db{"cpegate_outcomes"};
  qarv::test::DbProxy proxy{db.host(), db.port()};
  CpegateTree tree{db};
};

const char* const kNtpLine = "InternetGatewayDevice.Time.\r\nSetParameterValues:NTPServer1:string:10.0.0.8;\r\n";
const char* const kNtpOperation = "InternetGatewayDevice.Time.\\r\\nSetParameterValues:NTPServer1:string:10.0.0.9;";
const char* const kReadOperation = "InternetGatewayDevice.DeviceInfo.\\r\\nGetParameterValues:SoftwareVersion;";

// The database goes away between the CPE's answer and its write: the log names the write that failed
// and the outcome is kept in a file only the program's user may read; the program is killed meanwhile
// and started again once the database is back: the outcome is written, and its work is not sent again.
TEST_F(Outcomes, AnOutcomeWhoseWriteFailedIsWrittenLaterAndItsWorkNeverSentAgain) {
  struct Case {
    const char* serial;
    const char* work;  // in the log line of the write
    std::function<std::string(const std::string& device)> queue;  // gives the work's key prefix
    const char* outcome;  // its stored outcome
    const char* pending;  // its value while the outcome is not written
    const char* written;  // once written
  } cases[] = {
      {"KEPT1", "SetParameterValues of operator RPC",
       [&](const std::string& d) { return queueOperatorRpc(d, "SetParameterValues", kNtpOperation); },
       "SELECT CONCAT(STATUS, '|', RESULT) FROM t_rpc_operator", "0|", "1|Success!"},
      {"KEPT2", "deploy task 30", [&](const std::string& d) { return deployTask(30, 0, kNtpLine, d); },
       "SELECT FINISH_STATUS FROM t_deploy_devices WHERE DEPLOY_TASK_ID = 30", "-1", "3"},
      {"KEPT3", "Download of deploy task 31",
       [&](const std::string& d) { return deployTask(31, 1, std::string(256, 'c'), d); },
       "SELECT COUNT(*) FROM t_transfer_wait", "0", "1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.serial);
    ASSERT_TRUE(tree.start());
    auto c = registered(k.serial);
    const std::string device = deviceId(k.serial);
    const std::string key = k.queue(device);
    auto answered = walk(*c, {"6 CONNECTION REQUEST"}, [&](const RpcSeen& rpc) {
      if (sent({rpc.key}, key)) proxy.cut();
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
             log.find("could not be written", at) != std::string::npos &&
             log.find("kept, to be written once the database is back", at) != std::string::npos;
    }));
    // Kept where only the program's user reads it, with the device's id.
    struct stat st {};
    ASSERT_EQ(lstat(keptFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(readFile(keptFile()).find(" " + device + " "), std::string::npos);

    // The program is killed meanwhile, and the database comes back: the outcome is written once.
    tree.stop();
    proxy.restore();
    ASSERT_TRUE(tree.start());
    EXPECT_TRUE(waitFor([&] { return db.scalar(k.outcome) == k.written; }));
    EXPECT_TRUE(waitFor([&] {
      const std::string log = tree.logText();
      const size_t at = log.find(line, log.find("kept, to be written once the database is back"));
      return at != std::string::npos && log.find("kept while the database failed, is written now", at) != std::string::npos;
    }));
    auto after = c->runSession({"6 CONNECTION REQUEST"});
    ASSERT_TRUE(after.ok) << after.error;
    std::vector<std::string> keys;
    for (const RpcSeen& rpc : after.rpcs) keys.push_back(rpc.key);
    EXPECT_FALSE(sent(keys, key));
    tree.stop();
    db.exec("DELETE FROM t_rpc_operator");
    db.exec("COMMIT");
  }
}

// A hundred CPEs answer a task while the database is away: each outcome is kept. When the database is
// back it refuses one of them for good (a trigger on its row): the hundred are written, the one is
// logged with its device and RPC and let go (kept aside), and nothing stays kept.
TEST_F(Outcomes, AnOutcomeRefusedForGoodIsLetGoAndTheOthersAreWritten) {
  constexpr int kCpes = 101;
  tree.cwmpd["DefaultTimeout"] = "120";
  tree.cwmpd["MaxConnection"] = "400";
  tree.cwmpd["MaxConnectionPerAddress"] = "400";
  ASSERT_TRUE(tree.start());
  std::vector<std::unique_ptr<TestCpe>> cpes;
  std::vector<std::string> devices;
  registerFleet("MANY", kCpes, cpes, devices);
  db.exec("INSERT INTO t_device_tempalte (ID, NAME, TYPE, TEMPLATEDIR, DESCRIPTION) VALUES (40, 'TPL40', 0, "
          "'..|configtemplate|TPL40.cfg', 'template')");
  std::filesystem::create_directories(tree.dir + "/configtemplate");
  writeFile(tree.dir + "/configtemplate/TPL40.cfg", kNtpLine);
  db.exec("INSERT INTO t_deploy_task (ID, NAME, TYPE, STATUS, DESCRIPTION) VALUES (40, 'task40', 0, 0, 'deploy')");
  db.exec("INSERT INTO t_deploy_device_config (DEPLOY_TASK_ID, DEVICE_TEMPALTE_ID) VALUES (40, 40)");
  for (const std::string& d : devices)
    db.exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (40, " + d + ", -1)");
  db.exec("COMMIT");

  // Each CPE holds the task's RPC, its answer ready.
  const std::vector<std::string> answers = heldAnswers(cpes, "cfg:40:");
  ASSERT_FALSE(HasFailure());
  proxy.cut();
  answerAll(cpes, answers);
  const std::string keptLine = "could not be written";
  ASSERT_TRUE(waitFor([&] { return occurrences(tree.logText(), keptLine) >= static_cast<size_t>(kCpes); }, 30000))
      << occurrences(tree.logText(), keptLine);

  const std::string refused = devices[kCpes / 2];
  db.exec("CREATE TRIGGER tg_refused_write BEFORE UPDATE ON t_deploy_devices FOR EACH ROW BEGIN IF NEW.DEVICE_ID = " +
          refused + " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'this row is closed'; END IF; END");
  proxy.restore();
  EXPECT_TRUE(waitFor(
      [&] {
        return db.scalar("SELECT COUNT(*) FROM t_deploy_devices WHERE DEPLOY_TASK_ID = 40 AND FINISH_STATUS = 3") ==
               std::to_string(kCpes - 1);
      },
      30000));
  char refusedSerial[16];
  std::snprintf(refusedSerial, sizeof refusedSerial, "MANY%03d", kCpes / 2);
  EXPECT_TRUE(waitFor([&] {
    const std::string log = tree.logText();
    const size_t at = log.find("the outcome of deploy task 40 of device 00AABB-" + std::string(refusedSerial) +
                               ", kept while the database failed, is refused by the database");
    return at != std::string::npos && log.find("this row is closed", at) != std::string::npos &&
           log.find("it is let go", at) != std::string::npos;
  })) << tree.logText();
  EXPECT_EQ(db.scalar("SELECT FINISH_STATUS FROM t_deploy_devices WHERE DEPLOY_TASK_ID = 40 AND DEVICE_ID = " + refused),
            "-1");
  EXPECT_EQ(occurrences(tree.logText(), "kept while the database failed, is written now"),
            static_cast<size_t>(kCpes - 1));
  // Nothing else stays kept; the one let go is kept aside, where an administrator finds it, and stays
  // in the journal as refused.
  EXPECT_TRUE(waitFor([&] {
    const std::string left = readFile(keptFile());
    return left.rfind("R ", 0) == 0 && occurrences(left, "\n") == 1 && left.find(" " + refused + " ") != std::string::npos;
  })) << readFile(keptFile());
  const std::string aside = readFile(keptFile() + ".aside");
  EXPECT_NE(aside.find(" " + refused + " "), std::string::npos) << aside;
  EXPECT_NE(aside.find("this row is closed"), std::string::npos);

  // The refused CPE's later sessions, across a kill of the program too, are not given the work again,
  // and add nothing beside; once the database takes the row it is written.
  for (int session = 0; session < 3; ++session) {
    if (session == 1) {
      tree.stop();
      ASSERT_TRUE(tree.start());
    }
    auto again = walk(*cpes[kCpes / 2], {"6 CONNECTION REQUEST"}, [](const RpcSeen&) { return true; });
    EXPECT_TRUE(again.ended);
    EXPECT_FALSE(sent(again.keys, "cfg:40:")) << session;
  }
  EXPECT_EQ(readFile(keptFile() + ".aside"), aside);
  // Noted where the task's state is derived from (the task says a device could not be written).
  const std::string note = "SELECT COUNT(*) FROM t_unwritten_outcomes WHERE ROWKIND = 0 AND TASK_ID = 40 AND DEVICE_ID = " + refused;
  EXPECT_EQ(db.scalar(note), "1");
  db.exec("DROP TRIGGER IF EXISTS tg_refused_write");
  auto written = walk(*cpes[kCpes / 2], {"6 CONNECTION REQUEST"}, [](const RpcSeen&) { return true; });
  EXPECT_FALSE(sent(written.keys, "cfg:40:"));
  EXPECT_EQ(db.scalar("SELECT FINISH_STATUS FROM t_deploy_devices WHERE DEPLOY_TASK_ID = 40 AND DEVICE_ID = " + refused),
            "3");
  EXPECT_EQ(db.scalar(note), "0");
  EXPECT_TRUE(waitFor([&] { return readFile(keptFile()).empty(); })) << readFile(keptFile());
}

// run/ on a small disk of its own that fills, and the database away while CPEs apply work: their
// outcomes are kept in the room the journal reserved, and the program killed (kill -9) and started
// again writes each once the database is back; no work is sent twice. Started with that disk full
// (no room can be reserved), the program gives no work and says why; once there is room again it does.
TEST_F(Outcomes, AFullDiskAndTheDatabaseAwayLoseNothingAndGiveNoWorkWithoutRoom) {
  constexpr int kCpes = 40;
  qarv::test::SmallDisk disk(tree.dir + "/run", 4 << 20);
  if (!disk.ready()) GTEST_SKIP() << disk.why();
  tree.cwmpd["MaxConnection"] = "400";
  tree.cwmpd["MaxConnectionPerAddress"] = "400";
  ASSERT_TRUE(tree.start());
  std::vector<std::unique_ptr<TestCpe>> cpes;
  std::vector<std::string> devices;
  registerFleet("FULL", kCpes, cpes, devices);
  auto deployToAll = [&](int task) {
    addDeployTask(db, tree, task, 0, kNtpLine, devices.front());
    for (size_t i = 1; i < devices.size(); ++i)
      db.exec("INSERT INTO t_deploy_devices (DEPLOY_TASK_ID, DEVICE_ID, FINISH_STATUS) VALUES (" + std::to_string(task) +
              ", " + devices[i] + ", -1)");
    db.exec("COMMIT");
  };
  auto done = [&](int task) {
    return db.scalar("SELECT COUNT(*) FROM t_deploy_devices WHERE DEPLOY_TASK_ID = " + std::to_string(task) +
                     " AND FINISH_STATUS = 3");
  };
  deployToAll(50);
  const std::vector<std::string> answers = heldAnswers(cpes, "cfg:50:");
  ASSERT_FALSE(HasFailure());
  // The disk full and the database away while the CPEs have applied the work.
  disk.fill();
  proxy.cut();
  answerAll(cpes, answers);
  ASSERT_TRUE(waitFor([&] { return occurrences(tree.logText(), "could not be written") >= static_cast<size_t>(kCpes); },
                      30000));
  EXPECT_EQ(occurrences(tree.logText(), "held in memory"), 0u) << tree.logText();
  tree.stop();  // kill -9
  proxy.restore();
  ASSERT_TRUE(tree.start());
  EXPECT_TRUE(waitFor([&] { return done(50) == std::to_string(kCpes); }, 30000)) << done(50);
  for (auto& c : cpes) {
    auto after = walk(*c, {"6 CONNECTION REQUEST"}, [](const RpcSeen&) { return true; });
    EXPECT_FALSE(sent(after.keys, "cfg:50:"));
  }
  EXPECT_EQ(occurrences(tree.logText(), "kept while the database failed, is written now"), static_cast<size_t>(kCpes));

  // Started again on the full disk with no journal to reserve room in: no work, and the log says why.
  tree.stop();
  std::filesystem::remove(keptFile());
  disk.fill();
  deployToAll(51);
  ASSERT_TRUE(tree.start());
  auto held = walk(*cpes.front(), {"6 CONNECTION REQUEST"}, [](const RpcSeen&) { return true; });
  EXPECT_TRUE(held.ended);
  EXPECT_FALSE(sent(held.keys, "cfg:51:"));
  EXPECT_TRUE(waitFor([&] {
    const std::string log = tree.logText();
    return log.find(keptFile() + " has no room left for further outcomes") != std::string::npos &&
           log.find("no work is given to CPEs until outcomes can be kept there again") != std::string::npos;
  })) << tree.logText();
  EXPECT_EQ(done(51), "0");
  disk.free();
  auto given = walk(*cpes.front(), {"6 CONNECTION REQUEST"}, [](const RpcSeen&) { return true; });
  EXPECT_TRUE(sent(given.keys, "cfg:51:"));
  EXPECT_TRUE(waitFor([&] { return done(51) == "1"; }));
  tree.stop();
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
