// Login, keep-alive, the session table and the password change, through the wire.
#include <ctime>

#include "platform/toolbelt/encrypt.h"
#include "server/modules/admin/passwords.h"
#include "server/modules/admin/tests/admin_fixture.h"
#include "server/modules/common/tests/acting_operator.h"

namespace admin::test {
namespace {

class SessionTest : public AdminTest {};

struct AlgorithmCase {
  int algorithm;
  const char* password;
};

TEST_F(SessionTest, LoginChecksThePasswordOfEveryAlgorithm) {
  const AlgorithmCase cases[] = {{0, "Secret-0"}, {1, "Secret-1"}, {2, "Secret-2"}};
  for (const AlgorithmCase& c : cases) {
    SCOPED_TRACE(c.algorithm);
    std::string name = "oper" + std::to_string(c.algorithm);
    addOperator(name, c.password, c.algorithm);
    const std::string stored = storedPassword(name);
    ASSERT_FALSE(stored.empty());
    ASSERT_NE(stored, c.password);  // never kept in plain form

    Single ok = login(name, c.password, 4100 + c.algorithm);
    ASSERT_TRUE(ok.received);
    ASSERT_EQ(ok.result(), 1);
    // Result, session id, an empty password text, the algorithm, for algorithm 0 the key text, and
    // the session's secret.
    ASSERT_EQ(ok.body.size(), c.algorithm == 0 ? 6u : 5u);
    EXPECT_GT(ok.body[1].value, 0);
    EXPECT_EQ(ok.body[2].type, 3);
    EXPECT_EQ(ok.body[2].text, "");
    EXPECT_EQ(ok.body[3].value, c.algorithm);
    if (c.algorithm == 0) {
      EXPECT_EQ(ok.body[4].text, std::to_string(TOOLBELT_DEFAULT_PASSWORD_KEY));
    }
    EXPECT_EQ(ok.body.back().text.size(), 32u);
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$", 0), 0u) << "kept as a salted hash";

    Single wrong = login(name, std::string(c.password) + "x");
    EXPECT_EQ(wrong.result(), 3);
    EXPECT_EQ(wrong.body.size(), 1u);  // nothing follows a refusal
    Single caseDiffers = login(name, "secret-" + std::to_string(c.algorithm));
    EXPECT_EQ(caseDiffers.result(), 3);
    // The client logs in again with the credential it computed; the stored text does not.
    const std::string credential = encodePassword(c.algorithm, c.password, TOOLBELT_DEFAULT_PASSWORD_KEY);
    EXPECT_EQ(login(name, credential, 4100 + c.algorithm).result(), 1);
    EXPECT_EQ(login(name, stored, 4100 + c.algorithm).result(), 3);
  }
}

TEST_F(SessionTest, RefusalsAreAnsweredWithCountingCodesAndLockNothing) {
  addOperator("carol", "right-pw", 2);
  const char* attempts[] = {"wrong-1", "wrong-2", "wrong-3"};
  for (const char* pw : attempts) EXPECT_EQ(login("carol", pw).result(), 3);
  EXPECT_EQ(login("nobody", "right-pw").result(), 2);
  EXPECT_EQ(login("Carol", "right-pw").result(), 2);  // login names are compared exactly
  EXPECT_EQ(db->rowCount("SELECT ID FROM t_onlineoperator WHERE LOGINNAME IN ('carol', 'Carol', 'nobody')"), 0);
  // Three wrong passwords pause the name for this address for a while, even for the right one,
  // and the answer says so; other names from here log in as before.
  EXPECT_EQ(login("carol", "right-pw").result(), 7);
  addOperator("cora", "cora-pw", 2);
  EXPECT_EQ(login("cora", "cora-pw").result(), 1);
}

TEST_F(SessionTest, LoginWritesOneSessionRowWithTheClientsAddressAndPorts) {
  int operatorId = addOperator("dave", "dave-pw", 1);
  // The online list below is read in dave's session.
  db->exec("INSERT INTO t_operator_auth (OPERATORID, RIGHTID) VALUES (" + std::to_string(operatorId) + ", 'SYS_OM_OL')");
  long long before = std::time(nullptr);
  Single ok = login("dave", "dave-pw", 4321);
  ASSERT_EQ(ok.result(), 1);
  std::string id = std::to_string(ok.body[1].value);
  EXPECT_EQ(db->scalar("SELECT CONCAT_WS('|', LOGINNAME, LOGINIP, LISTENPORT, OPERATORID)"
                       " FROM t_onlineoperator WHERE ID = " + id),
            "dave|127.0.0.1|4321|" + std::to_string(operatorId));
  // The port is the client's end of its connection: neither the hub's port nor the push port.
  const int connectPort = std::stoi(db->scalar("SELECT CONNECTPORT FROM t_onlineoperator WHERE ID = " + id));
  EXPECT_GT(connectPort, 0);
  EXPECT_LE(connectPort, 65535);
  for (int other : {port(), 3030, 4321}) EXPECT_NE(connectPort, other);
  EXPECT_GE(std::stoll(db->scalar("SELECT POLLTIME FROM t_onlineoperator WHERE ID = " + id)), before);
  EXPECT_EQ(db->scalar("SELECT LENGTH(SESSIONID) FROM t_onlineoperator WHERE ID = " + id), "32");
  // The session's secret is kept as its SHA-256, never as it is.
  EXPECT_EQ(db->scalar("SELECT SECRETHASH = SHA2('" + ok.body.back().text + "', 256) FROM t_onlineoperator WHERE ID = " + id),
            "1");
  EXPECT_EQ(db->rowCount("SELECT ID FROM t_onlineoperator WHERE PUSHSECRET LIKE '%" + ok.body.back().text + "%'"), 0);

  // The fixture's acting operator holds the first session.
  actIn(ok);
  List online = askList(port(), request(1, 9, {}));
  ASSERT_TRUE(online.complete);
  ASSERT_EQ(online.records.size(), 2u);
  const Body& s = online.records[1];
  ASSERT_EQ(s.size(), 7u);
  EXPECT_EQ(s[0].value, ok.body[1].value);
  EXPECT_EQ(s[1].text, "dave");
  EXPECT_EQ(s[3].text, "127.0.0.1");
  EXPECT_EQ(s[4].value, 4321);
  EXPECT_EQ(s[5].value, connectPort);
}

TEST_F(SessionTest, KeepAliveRefreshesTheSessionAndAnswers4OnceItWasPurged) {
  addOperator("erin", "erin-pw", 2);
  Single ok = login("erin", "erin-pw");
  ASSERT_EQ(ok.result(), 1);
  const int session = ok.body[1].value;
  const std::string id = std::to_string(session);
  // A keep-alive due (the session is still live: within four heart times).
  const long long earlier = std::time(nullptr) - 30;
  db->exec("UPDATE t_onlineoperator SET POLLTIME = " + std::to_string(earlier) + " WHERE ID = " + id);
  actIn(ok);

  Single alive = ask(port(), request(1, 17, {session, static_cast<int>(std::time(nullptr))}));
  ASSERT_TRUE(alive.received);
  EXPECT_EQ(alive.result(), 1);
  EXPECT_GT(std::stoll(db->scalar("SELECT POLLTIME FROM t_onlineoperator WHERE ID = " + id)), earlier);

  // The hub's purge deletes the row by its ID.
  db->exec("DELETE FROM t_onlineoperator WHERE ID = " + id);
  EXPECT_EQ(ask(port(), request(1, 17, {session, 0})).result(), 4);
  // The client then logs in again with the credential it computed from the typed password.
  Single again = login("erin", encodePassword(2, "erin-pw", 0));
  ASSERT_EQ(again.result(), 1);
  EXPECT_EQ(ask(port(), request(1, 17, {again.body[1].value, 0})).result(), 4) << "the old session's secret";
  actIn(again);
  EXPECT_EQ(ask(port(), request(1, 17, {again.body[1].value, 0})).result(), 1);
}

TEST_F(SessionTest, SameOperatorTwiceFollowsTheSystemParameter) {
  addOperator("frank", "frank-pw", 2);
  struct Case {
    int operSame;
    int secondResult;
    long sessions;
  };
  for (Case c : {Case{1, 5, 1}, Case{0, 1, 2}}) {
    SCOPED_TRACE(c.operSame);
    db->exec("DELETE FROM t_onlineoperator");
    db->exec("UPDATE t_system_param SET OPERSAME = " + std::to_string(c.operSame));
    ASSERT_EQ(login("frank", "frank-pw", 5001).result(), 1);
    EXPECT_EQ(login("frank", "frank-pw", 5002).result(), c.secondResult);
    EXPECT_EQ(db->rowCount("SELECT ID FROM t_onlineoperator"), c.sessions);
  }
  // Not permitted twice: the same client logging in again replaces its session, and a session whose
  // keep-alives stopped (older than four heart times) does not stand in the way.
  db->exec("DELETE FROM t_onlineoperator");
  db->exec("UPDATE t_system_param SET OPERSAME = 1, HEARTTIME = 20");
  ASSERT_EQ(login("frank", "frank-pw", 5001).result(), 1);
  EXPECT_EQ(login("frank", "frank-pw", 5001).result(), 1);
  EXPECT_EQ(db->rowCount("SELECT ID FROM t_onlineoperator"), 1);
  db->exec("UPDATE t_onlineoperator SET POLLTIME = POLLTIME - 81");
  EXPECT_EQ(login("frank", "frank-pw", 5002).result(), 1);
  EXPECT_EQ(db->rowCount("SELECT ID FROM t_onlineoperator"), 1);
}

TEST_F(SessionTest, DeleteOnlineOperatorEndsExactlyOneSession) {
  addOperator("gina", "gina-pw", 2);
  Single a = login("gina", "gina-pw", 6001);
  Single b = login("gina", "gina-pw", 6002);
  ASSERT_EQ(a.result(), 1);
  ASSERT_EQ(b.result(), 1);
  ASSERT_NE(a.body[1].value, b.body[1].value);
  // admin's kick marks the session ended; its keep-alive learns it, and it is gone from the list.
  EXPECT_EQ(ask(port(), request(1, 16, {Octets{"admin"}, a.body[1].value})).result(), 1);
  EXPECT_EQ(db->scalar("SELECT GROUP_CONCAT(ID) FROM t_onlineoperator WHERE LOGINNAME = 'gina' AND ENDED = 0"),
            std::to_string(b.body[1].value));
  EXPECT_EQ(ask(port(), request(1, 16, {Octets{"admin"}, a.body[1].value})).result(), 2);
  actIn(a);
  EXPECT_EQ(ask(port(), request(1, 17, {a.body[1].value, 0})).result(), 7);
  actIn(b);
  EXPECT_EQ(ask(port(), request(1, 17, {b.body[1].value, 0})).result(), 1);
  // b's own logout needs no right and removes its row.
  EXPECT_EQ(ask(port(), request(1, 16, {Octets{"gina"}, b.body[1].value})).result(), 1);
  EXPECT_EQ(db->rowCount("SELECT ID FROM t_onlineoperator WHERE ID = " + std::to_string(b.body[1].value)), 0);
}

TEST_F(SessionTest, ModifyPasswordComparesTheEncodedOldPassword) {
  // Operators change their own password in a session of their own; no right is needed, an
  // operator without any keeps this command.
  addOperator("hank", "old-pass", 2);
  actIn(login("hank", "old-pass"));
  auto md5 = [](const std::string& s) { return encodePassword(2, s, 0); };
  struct Case {
    std::string login, oldPw, newPw;
    int result;
  };
  const Case cases[] = {
      {"hank", md5("not-it"), md5("new-pass"), 3},
      {"nobody", md5("old-pass"), md5("new-pass"), 0},  // not the session's operator: refused
      {"admin", md5("old-pass"), md5("new-pass"), 0},   // nor another operator who is online
      {"hank", md5("old-pass"), "", 0},
      {"hank", md5("old-pass"), md5("new-pass"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login + " " + std::to_string(c.result));
    EXPECT_EQ(ask(port(), request(1, 8, {Octets{c.login}, Octets{c.oldPw}, Octets{c.newPw}})).result(),
              c.result);
  }
  EXPECT_EQ(login("hank", "old-pass").result(), 3);
  EXPECT_EQ(login("hank", "new-pass").result(), 1);
}

TEST_F(SessionTest, PasswordsNeverReachTheLog) {
  addOperator("ivan", "Ivan-Secret-77", 1);
  login("ivan", "Ivan-Secret-77");
  login("ivan", "Wrong-Secret-88");
  // A broken login request is logged by its field, never by its content.
  Packet broken = request(1, 1, {Bits{"ivan"}, Octets{"Broken-Secret-99"}, 3030, 0});
  EXPECT_TRUE(noReply(port(), broken));
  std::string log = logText();
  EXPECT_NE(log.find("UserLogin asn_parse_bitstring 'Password' failed"), std::string::npos) << log;
  for (const char* secret : {"Ivan-Secret-77", "Wrong-Secret-88", "Broken-Secret-99"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace admin::test
