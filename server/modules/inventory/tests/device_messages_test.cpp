/*
 * Drives the device requests of the inventory module through a test server and checks the replies,
 * the database rows and the pushes that reach the fixture's listener. Group 1 is used with command
 * 1 to add, 2 to change, 3 to delete, 5 to list and 7 to read a device's times. The helpers at the
 * top build requests and take apart the device record that lists and pushes share. Some tests
 * write out their change request themselves, so a new field of that request has to be added there
 * as well as in modifyDevice. The last test runs its own server without a database pool.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "platform/toolbelt/passwordstore.h"
#include "server/modules/common/oplog/oplog.h"
#include "platform/toolbelt/secrets.h"
#include "platform/wirelink/packet_writer.h"
#include "server/modules/inventory/inventory.h"
#include "server/modules/inventory/device_row.h"
#include "server/modules/inventory/notify.h"
#include "server/modules/inventory/tests/inventory_fixture.h"

#include <map>

#include "server/modules/common/tests/acting_operator.h"
#include "tests/support/sessionsecret.h"

namespace inventory::test {
namespace {

using DeviceMessages = InventoryTest;

// Takes the place of the client's add form. The group -1 stands for a device without a group, and
// the fields must stay in the order the server reads them.
Packet addDevice(const std::string& name, const std::string& oui, const std::string& serial, int group = -1,
                 bool replyWanted = true) {
  return request(1, 1, {std::string("admin"), name, std::string("Acme"), oui, serial, std::string("GW-1000"), group},
                 replyWanted);
}

// `seq`: the change counter the form read, -1 for a request without one.
Packet modifyDevice(const std::string& oui, const std::string& serial, int group, int inform, int poll,
                    const std::string& remarks = "", int seq = -1, const std::string& login = "admin") {
  // The values not taken from parameters are checked again by the tests: the 1 after the poll
  // interval is the status and the closing 3 lands in RESERVED. The password "p w" has a space in
  // it, which must survive storing.
  std::vector<Field> fields = {login, oui, serial, std::string("renamed"), std::string("Maker"), group,
                               inform, poll, 1, std::string("http://10.0.0.9:7547/cr"), std::string("Basic"),
                               std::string("u"), std::string("p w"), remarks, 3};
  // The counter goes last, so a request without it simply ends after the reserved number.
  if (seq != -1) fields.push_back(seq);
  return request(1, 2, fields);
}

// A device record of the list or of a push, in DeviceData order.
struct WireDevice {
  int id = 0;
  // Positions the tests rely on: 0 name, 1 OUI, 3 serial number, 9 provisioning code, 12 user
  // name, 13 password.
  std::vector<std::string> texts;  // the 15 texts in order
  std::vector<int> ints;           // informInterval, pollInterval, first, last, status, groupId, modifySeq
};
// On the wire the kinds alternate: the id, ten texts, five integers, five texts, two integers.
// Each kind is gathered in one list, so texts[10] is the first text after the five integers, and
// ints[5] and ints[6] are the closing pair, group and change counter. False means a field could
// not be read, and d is then partly filled.
bool readDevice(qarv::packet::FieldReader& r, WireDevice& d, int textSize) {
  std::string s;
  int v = 0;
  if (!r.readInt("id", d.id)) return false;
  for (int i = 0; i < 10; ++i) {
    if (!r.readString("t", s, textSize)) return false;
    d.texts.push_back(s);
  }
  for (int i = 0; i < 5; ++i) {
    if (!r.readInt("i", v)) return false;
    d.ints.push_back(v);
  }
  for (int i = 0; i < 5; ++i) {
    if (!r.readString("t", s, textSize)) return false;
    d.texts.push_back(s);
  }
  for (int i = 0; i < 2; ++i) {
    if (!r.readInt("i", v)) return false;
    d.ints.push_back(v);
  }
  // Bytes may be left over, because in a list the next device follows; the tests of a push check
  // for themselves that nothing remains.
  return r.remaining() >= 0;
}

TEST_F(DeviceMessages, AddDeviceStoresItWithTheFormsDefaultsAndPushesIt) {
  addOnlineOperator("admin");
  addOnlineOperator("other");
  Packet reply = call(addDevice("Office", "00AABB", "X1"));
  ASSERT_EQ(reply.size() > 8, true);
  // The first byte is 2 in a reply and in a push, where a request has 1. Bytes 2 and 3 repeat the
  // group and command of the request.
  EXPECT_EQ(reply[0], 2);
  EXPECT_EQ(reply[1], 2);
  EXPECT_EQ(reply[2], 1);
  EXPECT_EQ(reply[3], 1);
  std::vector<int> got = ints(reply);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(std::to_string(got[1]), db_->scalar("SELECT ID FROM t_device WHERE OUI='00AABB' AND SERIALNUMBER='X1'"));
  // The request carries neither intervals, authentication type nor status, so 1800, 300, NONE and
  // 0 are the values the device gets by default; -1 is the group that was sent.
  EXPECT_EQ(db_->scalar("SELECT CONCAT(NAME,'|',MANUFACTURER,'|',PRODUCTCLASS,'|',INFORMINTERVAL,'|',POLLINTERVAL,'|',"
                        "AUTHTYPE,'|',STATUS,'|',GROUPID) FROM t_device"),
            "Office|Acme|GW-1000|1800|300|NONE|0|-1");

  // Device added, 2/1/1, to both logged-in operators.
  ASSERT_TRUE(waitForPushes(2));
  for (const Packet& p : pushes()) {
    EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 4), (std::vector<int>{2, 2, 1, 1}));
    auto r = readerOf(p);
    WireDevice d;
    ASSERT_TRUE(readDevice(r, d, 256));
    EXPECT_EQ(d.id, got[1]);
    EXPECT_EQ(d.texts[0], "Office");
    EXPECT_EQ(d.texts[1], "00AABB");
    EXPECT_EQ(d.texts[3], "X1");
    EXPECT_EQ(d.ints[5], -1);
    // The push holds one device record and nothing after it.
    EXPECT_EQ(r.remaining(), 0);
  }
}

// The connection-request password goes only to the clients whose operator may open the device
// detail; another program on the machine gets nothing at all without a session's secret.
TEST_F(DeviceMessages, PushesCarryTheDevicesPasswordOnlyToOperatorsWhoMaySeeIt) {
  const int device = insertDevice("00AABB", "PW1", "gate", "http://10.1.1.1:7547/cr");
  // Written straight into the table, because the requests that add or change a device would need
  // the rights this test is about.
  db_->exec("UPDATE t_device SET USERNAME = 'cpe-user', PASSWORD = 'cpe-secret-pw' WHERE ID = " +
            std::to_string(device));
  // Saved before the two sessions are inserted and put back after them, so the rest of the test
  // goes on with the secret it started with.
  const std::string current = qarv::test::sessionSecret();
  const int seer = ::qarv::modules::test::insertOperator(*db_, "seer", {"DEV_DETAIL"});
  const int blind = ::qarv::modules::test::insertOperator(*db_, "blind", {"DEV_ADD"});
  // Both sessions name the same address and port, so one listener receives both pushes and only
  // the opening secret tells which operator a push was meant for.
  const int seerSession = ::qarv::modules::test::insertSession(*db_, "seer", seer, "127.0.0.1", -1, listener_->port());
  const int blindSession = ::qarv::modules::test::insertSession(*db_, "blind", blind, "127.0.0.1", -1, listener_->port());
  qarv::test::setSessionSecret(current);
  DbConnection* conn = db_get_connection(pool_);
  ASSERT_NE(conn, nullptr);
  // Called directly rather than through a change request: the push has to carry the row exactly as
  // it was written above.
  EXPECT_EQ(updateDeviceNotify(conn, "00AABB", "PW1"), 1);
  db_free_connection(pool_, conn);
  ASSERT_TRUE(waitForPushes(2));
  const std::vector<Packet> got = pushes();
  const std::vector<std::string> secrets = pushSecrets();
  ASSERT_EQ(got.size(), 2u);
  std::map<std::string, std::string> passwordBySecret;
  for (size_t i = 0; i < got.size(); ++i) {
    auto r = readerOf(got[i]);
    WireDevice d;
    ASSERT_TRUE(readDevice(r, d, 256));
    // The user name is in both pushes; only the password depends on the right.
    EXPECT_EQ(d.texts[12], "cpe-user");
    // pushes() and pushSecrets() are matched by index: the secret at i opened the push at i.
    passwordBySecret[secrets[i]] = d.texts[13];
  }
  // Each push opened with the value the client derives from its own session's secret.
  EXPECT_EQ(passwordBySecret[toolbelt::pushSecretOf(::qarv::modules::test::secretOfSession(seerSession))],
            "cpe-secret-pw");
  EXPECT_EQ(passwordBySecret[toolbelt::pushSecretOf(::qarv::modules::test::secretOfSession(blindSession))], "");
}

// The list any live session may read carries the password only for the detail form's right; a
// change by an operator whose client never got it leaves the stored one.
TEST_F(DeviceMessages, TheListAndChangesKeepTheDevicesPasswordFromOperatorsWhoMayNotSeeIt) {
  const int device = insertDevice("00AABB", "PW1", "gate", "http://10.1.1.1:7547/cr");
  db_->exec("UPDATE t_device SET USERNAME = 'cpe-user', PASSWORD = 'cpe-secret-pw' WHERE ID = " +
            std::to_string(device));
  struct Case {
    const char* login;
    std::vector<std::string> rights;
    const char* listed;  // the password the list gives
    const char* sent;    // what the operator's change sends
    const char* stored;  // the stored password after it
  };
  // The cases share one device and run in this order. The first three must leave "cpe-secret-pw"
  // in place for the next one, so the case that replaces the password comes last. "guesser" may
  // change the detail but not see the password, and what it sends is not stored; "seer" holds both
  // rights, and its password is.
  const Case cases[] = {
      {"blind", {"DEV_ADD"}, "", nullptr, "cpe-secret-pw"},
      {"poller", {"DEV_POLL"}, "", "", "cpe-secret-pw"},
      {"guesser", {"DEV_DETAIL_MOD"}, "", "guessed-pw", "cpe-secret-pw"},
      {"seer", {"DEV_DETAIL", "DEV_DETAIL_MOD"}, "cpe-secret-pw", "new-cr-pw", "new-cr-pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    const int op = ::qarv::modules::test::insertOperator(*db_, c.login, c.rights);
    ::qarv::modules::test::insertSession(*db_, c.login, op, "127.0.0.1", -1, 0);
    std::vector<std::string> listed;
    // The list may come in several packets, each opening with the total and its own number before
    // the device records.
    for (const Packet& p : callList(request(1, 5, {}))) {
      auto r = readerOf(p);
      int total = 0, number = 0;
      ASSERT_TRUE(r.readInt("t", total) && r.readInt("n", number));
      while (r.nextSequence("Parse Device")) {
        WireDevice d;
        ASSERT_TRUE(readDevice(r, d, 257));
        EXPECT_EQ(d.texts[12], "cpe-user");
        listed.push_back(d.texts[13]);
      }
    }
    // Comparing whole vectors also checks that exactly one device was listed.
    EXPECT_EQ(listed, std::vector<std::string>{c.listed});
    // A null pointer means the case sends no change; the empty string is a change that was sent
    // with an empty password.
    if (c.sent) {
      const Packet change =
          request(1, 2,
                  {std::string(c.login), std::string("00AABB"), std::string("PW1"), std::string("gate"),
                   std::string("Maker"), -1, 600, 120, 1, std::string("http://10.1.1.1:7547/cr"),
                   std::string("Digest"), std::string("cpe-user"), std::string(c.sent), std::string(""), 0});
      // The change succeeds even where its password is not taken over: the other fields are saved,
      // and the operator gets no error.
      EXPECT_EQ(ints(call(change)), std::vector<int>{1});
    }
    // Kept protected once written; the first case's row, of an older version, in the clear as it stood.
    const std::string stored = db_->scalar("SELECT PASSWORD FROM t_device WHERE ID = " + std::to_string(device));
    // A change that keeps the password still rewrites it: after the "poller" case the clear text
    // from the setup has become a protected value of the same password.
    EXPECT_EQ(toolbelt::isProtectedStored(stored), c.sent != nullptr) << stored;
    EXPECT_EQ(devicePasswordOf(stored), c.stored);
  }
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device WHERE PASSWORD LIKE '%new-cr-pw%'"), 0) << "nothing in the clear";
}

// A stored password that does not decrypt here (another machine's key) goes through a change that
// keeps the password as it stood: it is not lost for a password of nothing.
TEST_F(DeviceMessages, APasswordThatDoesNotDecryptSurvivesAChangeThatKeepsIt) {
  const int device = insertDevice("00AABB", "PW2", "gate", "http://10.1.1.1:7547/cr");
  const std::string foreign = "{P1}bm90IGEgc2VjcmV0IG9mIHRoaXMgbWFjaGluZQ==";
  db_->exec("UPDATE t_device SET USERNAME = 'cpe-user', PASSWORD = '" + foreign + "' WHERE ID = " +
            std::to_string(device));
  const int op = ::qarv::modules::test::insertOperator(*db_, "poller", {"DEV_POLL"});
  ::qarv::modules::test::insertSession(*db_, "poller", op, "127.0.0.1", -1, 0);
  // This operator may not see the password, so the client has none to send back, and the empty
  // text has to be taken as "keep what is stored".
  const Packet change =
      request(1, 2,
              {std::string("poller"), std::string("00AABB"), std::string("PW2"), std::string("renamed"),
               std::string("Maker"), -1, 600, 120, 1, std::string("http://10.1.1.1:7547/cr"), std::string("Digest"),
               std::string("cpe-user"), std::string(""), std::string(""), 0});
  EXPECT_EQ(ints(call(change)), std::vector<int>{1});
  // Compares the raw column, since the value cannot be decrypted here. The new name shows that the
  // change was really carried out.
  EXPECT_EQ(db_->scalar("SELECT CONCAT_WS('|', NAME, PASSWORD) FROM t_device WHERE ID = " + std::to_string(device)),
            "renamed|" + foreign);
}

// The device detail reads, after the times, the CPE authentication user whose pair the device's CPE
// proved ("" when none, or when that user was deleted); an operator's change of the device keeps it.
TEST_F(DeviceMessages, QueryDeviceTimesNamesTheUserTheDeviceIsBoundTo) {
  const int bound = insertDevice("00AABB", "BOUND1", "bound", "http://10.1.1.1:7547/cr");
  const int unbound = insertDevice("00AABB", "FREE1");
  const int left = insertDevice("00AABB", "LEFT1");
  // The id is set explicitly so that the device below can refer to it. No user 99 is inserted,
  // which makes the device bound to it one whose user is gone.
  db_->exec("INSERT INTO t_device_auth_user (ID, USERNAME, PASSWORD) VALUES (7, 'cpe-example', 'x')");
  db_->exec("UPDATE t_device SET AUTHUSERID = 7 WHERE ID = " + std::to_string(bound));
  db_->exec("UPDATE t_device SET AUTHUSERID = 99 WHERE ID = " + std::to_string(left));
  const int op = ::qarv::modules::test::insertOperator(*db_, "viewer", {"DEV_DETAIL", "DEV_DETAIL_MOD"});
  ::qarv::modules::test::insertSession(*db_, "viewer", op, "127.0.0.1", -1, 0);
  struct Case {
    const char* what;
    int id;
    const char* user;
    int deleted;  // the device names a user that is no more
  } cases[] = {
      {"bound", bound, "cpe-example", 0},
      {"never bound", unbound, "", 0},
      {"its user deleted", left, "", 1},
  };
  // Set by userOf on each call, next to the name it returns; the checks of deleted must therefore
  // follow the call they belong to.
  int deleted = -1;
  auto userOf = [&](int id) {
    const Packet reply = call(request(1, 7, {id}));
    auto r = readerOf(reply);
    int code = 0, first = 0, last = 0;
    // Starts with a text no case expects, so a reply that could not be read is not mistaken for a
    // device without a user. The -1 in deleted serves the same purpose.
    std::string user = "unread";
    deleted = -1;
    EXPECT_TRUE(r.readInt("retcode", code) && r.readInt("First Online Time", first) &&
                r.readInt("Last Update Time", last) && r.readString("CPE Authentication User", user, 65) &&
                r.readInt("CPE Authentication User Deleted", deleted));
    EXPECT_EQ(code, 1);
    return user;
  };
  for (const Case& k : cases) {
    EXPECT_EQ(userOf(k.id), k.user) << k.what;
    EXPECT_EQ(deleted, k.deleted) << k.what;
  }
  // The change request has no field for the authentication user, so the server has to leave that
  // column alone when it writes the others.
  const Packet change =
      request(1, 2,
              {std::string("viewer"), std::string("00AABB"), std::string("BOUND1"), std::string("renamed"),
               std::string("Maker"), -1, 600, 120, 1, std::string("http://10.1.1.1:7547/cr"), std::string("Digest"),
               std::string("cpe-user"), std::string("cpe-pass"), std::string(""), 0});
  EXPECT_EQ(ints(call(change)), std::vector<int>{1});
  // CONCAT_WS leaves out NULL values, so a lost binding would show as "renamed" without the
  // number.
  EXPECT_EQ(db_->scalar("SELECT CONCAT_WS('|', NAME, AUTHUSERID) FROM t_device WHERE ID = " + std::to_string(bound)),
            "renamed|7");
  EXPECT_EQ(userOf(bound), "cpe-example");
}

// A device that is already there is told apart from other refusals by -1 instead of 0. In each
// refusal the id is 0, and the count at the end shows that only the first device was stored.
TEST_F(DeviceMessages, AddDeviceRefusals) {
  ASSERT_EQ(ints(call(addDevice("A", "00AABB", "X1")))[0], 1);
  struct Case {
    const char* what;
    Packet packet;
    int result;
  } cases[] = {
      {"same OUI and serial", addDevice("B", "00AABB", "X1"), -1},
      {"group that does not exist", addDevice("C", "00AABB", "X2", 77), 0},
      {"empty serial", addDevice("D", "00AABB", ""), 0},
  };
  for (const Case& c : cases) {
    std::vector<int> got = ints(call(c.packet));
    ASSERT_EQ(got.size(), 2u) << c.what;
    EXPECT_EQ(got[0], c.result) << c.what;
    EXPECT_EQ(got[1], 0) << c.what;
  }
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device"), 1);
}

// A sheet exported and imported again: every device is there already. Each is answered as present,
// leaves one record that says so and no failure, and spends no id, so the next new device follows on.
TEST_F(DeviceMessages, AddingADeviceThatIsThereIsNoFailureAndSpendsNoId) {
  const int first = ints(call(addDevice("A", "00AABB", "X1")))[1];
  ASSERT_GT(first, 0);
  // The table name depends on the time, so it is asked for with the current one, under which the
  // records of this test are written.
  const std::string table = GOperLog::tableNameFor(std::time(nullptr));
  const std::string rows = "SELECT GROUP_CONCAT(CONCAT_WS('|', OPERDESC, RESULT, FAILREASON) ORDER BY ID SEPARATOR ' / ')"
                           " FROM " + table;
  // Removes the record of the first add, so that the rows compared below come from the three
  // repeated ones.
  db_->exec("DELETE FROM " + table);
  db_->exec("COMMIT");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ints(call(addDevice("A again", "00AABB", "X1"))), (std::vector<int>{-1, 0}));
  // Three records, one for each attempt: the description with the device's OUI and serial number,
  // result 1 and an empty failure reason.
  EXPECT_EQ(db_->scalar(rows), "60112;00AABB-X1;|1| / 60112;00AABB-X1;|1| / 60112;00AABB-X1;|1|");
  // An INSERT that fails on a duplicate key would still use up an auto-increment value. With three
  // attempts in between, first + 1 shows that none of them got that far.
  EXPECT_EQ(ints(call(addDevice("B", "00AABB", "X2")))[1], first + 1);
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device"), 2);
}

TEST_F(DeviceMessages, ChangeRequestsWithoutTheReplyFlagAreCarriedOutUnanswered) {
  // No reply is expected, so the wait is kept short; the row count then proves that the request
  // was carried out all the same.
  Packet reply = call(addDevice("A", "00AABB", "X1", -1, false), 500);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device"), 1);
}

TEST_F(DeviceMessages, AnUnreadableRequestIsNotAnswered) {
  // Ends after three of the seven fields.
  Packet truncated = request(1, 1, {std::string("admin"), std::string("A"), std::string("Acme")});
  EXPECT_TRUE(call(truncated, 500).empty());
  // Complete except for the name, which at 257 bytes is one longer than the 256 that fit beside
  // the terminating zero. Its length is thus the reason for the refusal.
  Packet overlong = request(1, 1, {std::string("admin"), std::string(257, 'n'), std::string("Acme"),
                                   std::string("00AABB"), std::string("X"), std::string("T"), -1});
  EXPECT_TRUE(call(overlong, 500).empty());
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device"), 0);
}

TEST_F(DeviceMessages, ModifyDeviceChangesTheOperatorsFieldsAndPushesTheDevice) {
  int id = insertDevice("00AABB", "X1", "old");
  // The group has to exist, as a change to an unknown one is refused. It is the only row, so the
  // query below needs no condition.
  db_->exec("INSERT INTO t_device_group (NAME) VALUES ('G')");
  int group = std::stoi(db_->scalar("SELECT ID FROM t_device_group"));
  addOnlineOperator("admin");
  EXPECT_EQ(ints(call(modifyDevice("00AABB", "X1", group, 600, 120, "at the desk"))), std::vector<int>{1});
  // The id is compared too: the row must be updated in place, not replaced by a new one.
  EXPECT_EQ(db_->scalar("SELECT CONCAT(ID,'|',NAME,'|',MANUFACTURER,'|',GROUPID,'|',INFORMINTERVAL,'|',POLLINTERVAL,'|',"
                        "STATUS,'|',CONNECTIONREQUESTURL,'|',AUTHTYPE,'|',USERNAME,'|',REMARKS,'|',RESERVED)"
                        " FROM t_device"),
            std::to_string(id) + "|renamed|Maker|" + std::to_string(group) +
                "|600|120|1|http://10.0.0.9:7547/cr|Basic|u|at the desk|3");
  // Checked apart from the other columns because the stored form is protected and has to be
  // decrypted first.
  EXPECT_EQ(devicePasswordOf(db_->scalar("SELECT PASSWORD FROM t_device")), "p w");
  ASSERT_TRUE(waitForPushes(1));
  Packet p = pushes()[0];
  EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 4), (std::vector<int>{2, 2, 1, 2}));
  auto r = readerOf(p);
  WireDevice d;
  ASSERT_TRUE(readDevice(r, d, 256));
  EXPECT_EQ(d.id, id);
  EXPECT_EQ(d.texts[0], "renamed");
  EXPECT_EQ(d.ints[0], 600);
}

// Two operators opened one device's detail; admin saves its remarks, then bea saves from the copy she
// opened before: refused naming admin and when, admin's remarks and every other field as admin left
// them, nothing pushed for her. Read again, her save goes through.
TEST_F(DeviceMessages, ASaveFromACopyReadBeforeAnotherOperatorsSaveIsRefusedNamingWhoAndWhen) {
  const int id = insertDevice("00AABB", "X1", "old");
  addOnlineOperator("admin");
  // Reads the change counter the way a client gets it, from the device list. The result is -100
  // when the list cannot be read or lacks the device, a value the expected counters never have.
  auto listedSeq = [&] {
    for (const Packet& p : callList(request(1, 5, {}))) {
      auto r = readerOf(p);
      int total = 0, number = 0;
      if (!r.readInt("t", total) || !r.readInt("n", number)) return -100;
      while (r.nextSequence("Parse Device")) {
        WireDevice d;
        if (!readDevice(r, d, 257)) return -100;
        if (d.id == id) return d.ints[6];
      }
    }
    return -100;
  };
  const int opened = listedSeq();
  ASSERT_EQ(opened, 0);
  // Lower bound for the time named in the refusal; the upper bound is taken once the reply is
  // there.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(ints(call(modifyDevice("00AABB", "X1", -1, 1800, 300, "The device was changed.", opened))),
            std::vector<int>{1});
  ASSERT_TRUE(waitForPushes(1));
  const std::string afterAdmin = db_->scalar("SELECT CONCAT_WS('|', INFORMINTERVAL, REMARKS, MODIFYSEQ, MODIFIER) FROM t_device");
  // The save sent counter 0, matched the stored 0 and raised it to 1.
  EXPECT_EQ(afterAdmin, "1800|The device was changed.|1|admin");

  qarv::modules::test::openActingSession(*db_, "bea");
  // She still sends counter 0 while the row stands at 1, which is what marks her copy as outdated.
  Packet refused = call(modifyDevice("00AABB", "X1", -1, 600, 300, "bea's remark", opened, "bea"));
  auto r = readerOf(refused);
  int result = 0, when = 0;
  std::string who;
  // The refusal carries two more fields than a successful change, whose reply is the result alone.
  ASSERT_TRUE(r.readInt("retcode", result) && r.readString("Modifier", who, 101) && r.readInt("ModifyTime", when));
  EXPECT_EQ(result, -2);
  EXPECT_EQ(who, "admin");
  EXPECT_GE(when, before);
  EXPECT_LE(when, std::time(nullptr));
  EXPECT_EQ(db_->scalar("SELECT CONCAT_WS('|', INFORMINTERVAL, REMARKS, MODIFYSEQ, MODIFIER) FROM t_device"), afterAdmin);

  const int fresh = listedSeq();
  EXPECT_EQ(fresh, opened + 1);
  // The same values as in the refused save; only the counter differs, so the counter decided.
  EXPECT_EQ(ints(call(modifyDevice("00AABB", "X1", -1, 600, 300, "bea's remark", fresh, "bea"))), std::vector<int>{1});
  EXPECT_EQ(db_->scalar("SELECT CONCAT_WS('|', INFORMINTERVAL, REMARKS, MODIFYSEQ, MODIFIER) FROM t_device"),
            "600|bea's remark|2|bea");
  // Only the two saves that went through were pushed.
  ASSERT_TRUE(waitForPushes(2));
  // waitForPushes only waits for two to arrive; the exact count shows that no third one had come
  // by then.
  EXPECT_EQ(pushes().size(), 2u);
}

TEST_F(DeviceMessages, ModifyDeviceRefusesUnknownDevicesAndGroups) {
  insertDevice("00AABB", "X1");
  EXPECT_EQ(ints(call(modifyDevice("00AABB", "NOPE", -1, 600, 120))), std::vector<int>{0});
  EXPECT_EQ(ints(call(modifyDevice("00AABB", "X1", 999, 600, 120))), std::vector<int>{0});
  // -2 is the tree's root of all devices (the group picker's value without a tick): no group of a
  // device, which would then show under no group at all. -1 is the pseudo-group of devices without one.
  EXPECT_EQ(ints(call(modifyDevice("00AABB", "X1", -2, 600, 120))), std::vector<int>{0});
  // Still the group from before the three refused changes.
  EXPECT_EQ(db_->scalar("SELECT GROUPID FROM t_device"), "-1");
  EXPECT_EQ(ints(call(modifyDevice("00AABB", "X1", -1, 600, 120))), std::vector<int>{1});
}

// The client's DeleteDevice: 300 ids a packet, running numbers across packets, the login in each.
std::vector<Packet> deleteDevicePackets(const std::vector<int>& ids, bool replyWanted = true) {
  std::vector<Packet> packets;
  // Rounds up: 301 ids give 300 / 300 + 1 = 2 packets, 300 ids give 299 / 300 + 1 = 1. An empty
  // list gives no packet, since the loop below does not run.
  const int total = (static_cast<int>(ids.size()) - 1) / 300 + 1;
  for (size_t start = 0; start < ids.size(); start += 300) {
    qarv::packet::PacketWriter w({});
    // A request of group 1, command 3; the last argument is the flag that asks for a reply.
    w.setHeader(1, 2, 1, 3, replyWanted ? 1 : 0);
    w.addInt("total", total);
    w.addInt("number", static_cast<int>(start / 300 + 1));
    w.addString("login", "admin");
    for (size_t i = start; i < ids.size() && i < start + 300; ++i) {
      // Counts on across packets: the second one starts with item 301, not with 1.
      w.addSequence("item", static_cast<int>(i + 1));
      w.addInt("id", ids[i]);
    }
    // Shows that 300 items fit into one packet.
    EXPECT_FALSE(w.failed());
    const unsigned char* p = w.finish();
    // Copied here, because the writer ends with this pass of the loop.
    packets.emplace_back(p, p + w.length());
  }
  return packets;
}

TEST_F(DeviceMessages, DeleteDeviceOverSeveralPacketsDeletesEveryDeviceAndItsPendingWork) {
  std::string values;
  // One statement for all 305 rows: "('00AABB','S1'),('00AABB','S2')" and so on.
  for (int i = 1; i <= 305; ++i) values += (i > 1 ? "," : "") + std::string("('00AABB','S") + std::to_string(i) + "')";
  db_->exec("INSERT INTO t_device (OUI, SERIALNUMBER) VALUES " + values);
  std::vector<int> ids;
  // 301 is the smallest number that needs a second packet; the devices S302 to S305 must survive.
  for (int i = 1; i <= 301; ++i)
    ids.push_back(std::stoi(db_->scalar("SELECT ID FROM t_device WHERE SERIALNUMBER='S" + std::to_string(i) + "'")));
  // The operation belongs to the last device, deleted by the second packet, and the ping test to
  // the first, so the clean-up is checked for both packets.
  db_->exec("INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST) VALUES (" + std::to_string(ids[300]) +
            ", 'Reboot', '')");
  db_->exec("INSERT INTO t_device_diagnose (DEVICEID, HOST) VALUES (" + std::to_string(ids[0]) + ", 'h')");
  std::vector<Packet> packets = deleteDevicePackets(ids);
  ASSERT_EQ(packets.size(), 2u);

  Packet reply = call(packets);
  // The packets together form one request and get one reply.
  EXPECT_EQ(ints(reply), std::vector<int>{1});
  EXPECT_EQ(std::vector<int>(reply.begin(), reply.begin() + 4), (std::vector<int>{2, 2, 1, 3}));
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device"), 4);
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_rpc_operator"), 0);
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device_diagnose"), 0);
}

// The first packet says that two will come. Without the second there is neither a reply nor a
// deletion, so the 300 ids already received must not be acted on early.
TEST_F(DeviceMessages, DeleteDeviceThatBreaksOffDeletesNothing) {
  std::vector<int> ids;
  for (int i = 1; i <= 301; ++i) ids.push_back(insertDevice("00AABB", "S" + std::to_string(i)));
  std::vector<Packet> packets = deleteDevicePackets(ids);
  packets.pop_back();  // the second packet never comes
  EXPECT_TRUE(call(packets, 800).empty());
  EXPECT_EQ(db_->rowCount("SELECT ID FROM t_device"), 301);
}

TEST_F(DeviceMessages, QueryAllDeviceSendsEveryDeviceInPacketsOfAtMost4096Bytes) {
  std::string values;
  // The remarks alone make 120 * 200 = 24000 bytes, far more than one packet of 4096 holds, so the
  // list has to be split.
  for (int i = 1; i <= 120; ++i)
    values += (i > 1 ? "," : "") + std::string("('dev") + std::to_string(i) + "','00AABB','S" + std::to_string(i) +
              "','" + std::string(200, 'r') + "')";
  db_->exec("INSERT INTO t_device (NAME, OUI, SERIALNUMBER, REMARKS) VALUES " + values);
  // A text of 256 bytes reaches the client whole.
  db_->exec("UPDATE t_device SET PROVISIONINGCODE = REPEAT('p', 256) WHERE SERIALNUMBER = 'S7'");

  std::vector<Packet> packets = callList(request(1, 5, {}));
  ASSERT_GT(packets.size(), 1u);
  size_t devices = 0;
  for (size_t n = 0; n < packets.size(); ++n) {
    const Packet& p = packets[n];
    EXPECT_LE(p.size(), 4096u);
    // Bytes 6 and 7 hold the length of the whole packet, high byte first: 16 and 0 would be 4096.
    EXPECT_EQ((p[6] << 8) | p[7], static_cast<int>(p.size()));
    auto r = readerOf(p);
    int total = 0, number = 0;
    ASSERT_TRUE(r.readInt("t", total) && r.readInt("n", number));
    // The total is the same in each packet and must be right in the first one already, so the
    // server has to know it before it starts sending.
    EXPECT_EQ(total, static_cast<int>(packets.size()));
    EXPECT_EQ(number, static_cast<int>(n + 1));
    while (r.nextSequence("Parse Device")) {
      WireDevice d;
      // The size 257 includes the terminating zero, which leaves room for the 256 bytes of S7; the
      // pushes are read with 256.
      ASSERT_TRUE(readDevice(r, d, 257));
      if (d.texts[3] == "S7") {
        EXPECT_EQ(d.texts[9], std::string(256, 'p'));
      }
      ++devices;
    }
  }
  // No device was lost or sent twice where one packet ends and the next begins.
  EXPECT_EQ(devices, 120u);
}

// An empty list is still answered, so that a waiting client learns there is nothing to come.
TEST_F(DeviceMessages, QueryAllDeviceOfAnEmptyInventoryIsOnePacketZeroOfZero) {
  std::vector<Packet> packets = callList(request(1, 5, {}));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(ints(packets[0]), (std::vector<int>{0, 0}));
}

TEST_F(DeviceMessages, UnknownGroupsAndCommandsGetNoReply) {
  // Pairs of group and command. Silence is the expected outcome, so each wait is short.
  for (auto gc : {std::pair{1, 4}, std::pair{0, 1}, std::pair{7, 1}, std::pair{5, 2}, std::pair{6, 6}, std::pair{4, 2}})
    EXPECT_TRUE(call(request(gc.first, gc.second, {}), 300).empty()) << gc.first << "/" << gc.second;
}

}  // namespace
}  // namespace inventory::test

namespace inventory::test {
namespace {

// The hub hands pool 0 to packets that arrive before its pool is open: every request is answered with
// its failure, marked as failed for the database.
TEST_F(DeviceMessages, WithoutADatabaseConnectionEachRequestIsAnsweredThatTheDatabaseFailed) {
  // Passes a null pool to the module's entry point, as the hub does before its pool is open.
  wiretest::TestServer noPool(
      [](wirelink_server* s, wirelink_conn* c, const unsigned char* p, int n) { inventoryRequestMain(s, c, nullptr, p, n); });
  // Lists and single requests from several groups, because the failure has to be reported
  // whichever handler takes the request.
  for (const Packet& p : {request(1, 5, {}), request(2, 4, {}), request(3, 2, {}),
                          request(2, 3, {std::string("admin"), 1}), request(6, 3, {std::string("admin"), 1}),
                          request(5, 3, {1})}) {
    // A new connection for each request, so a reply cannot be taken for that of an earlier one.
    wiretest::Client client(noPool.port());
    ASSERT_EQ(client.send(p), 0);
    Packet reply;
    ASSERT_EQ(client.recv(reply, 10000), 0) << int(p[2]) << "/" << int(p[3]);
    ASSERT_GE(reply.size(), 8u);
    EXPECT_EQ(reply[0], 2) << int(p[2]) << "/" << int(p[3]);
    // Byte 4, which holds the reply flag in a request, carries the status in a reply; this lets a
    // client tell a failed database from an empty list.
    EXPECT_EQ(reply[4], qarv::packet::kDatabaseFailed) << int(p[2]) << "/" << int(p[3]);
  }
}

}  // namespace
}  // namespace inventory::test
