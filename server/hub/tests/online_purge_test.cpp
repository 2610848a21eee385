// The online-operator table and the session purge around POLLTIME + 4 x HeartTime.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/datavault/datavault.h"
#include "server/hub/onlineoperdata.h"
#include "server/hub/onlineuserpoll.h"
#include "server/modules/common/database_outages.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

namespace {

// Runs the online-operator queries and the stale-session purge against a test database, with the
// time taken from a settable clock. A test inserts sessions with chosen POLLTIME values, calls the
// code under test on a pooled connection, and reads the surviving logins back as one string. The
// purge gets its threshold through a HeartTimeReader on an ini file in a temporary directory, so a
// test controls both the current time and the allowed silence.
constexpr long long kNow = 1800000000;
// Global because the purge is handed testClock, a plain function without state of its own; SetUp
// resets it since one test moves it forward.
long long gClock = kNow;
long long testClock() { return gClock; }

class OnlineTable : public ::testing::Test {
 protected:
  void SetUp() override {
    gClock = kNow;
    pool = db_open(2, 1, 1, db.name().c_str(), db.host().c_str(), db.port(), db.user().c_str(), db.password().c_str());
    ASSERT_NE(pool, nullptr);
    conn = db_get_connection(pool);
    ASSERT_NE(conn, nullptr);
    dir = qarv::test::makeTempDir("online");
    iniPath = dir + "/systemParam.ini";
  }
  // Also runs when an assertion in SetUp failed, hence the null checks. The connection goes back
  // before its pool is closed.
  void TearDown() override {
    if (conn) db_free_connection(pool, conn);
    if (pool) db_close(pool);
    std::filesystem::remove_all(dir);
  }
  void addSession(const std::string& login, long long pollTime) {
    db.exec("INSERT INTO t_onlineoperator (LOGINNAME, SESSIONID, LOGINIP, LISTENPORT, CONNECTPORT, LOGINTIME, POLLTIME) "
            "VALUES ('" + login + "', 's-" + login + "', '10.0.0.7', 4000, 51000, 1700000000, " +
            std::to_string(pollTime) + ")");
  }
  // Checks with EXPECT rather than ASSERT, since a fatal assertion needs a function returning
  // void. The names come in the order the query yields them, and an empty table gives an empty
  // string.
  std::string logins() {
    std::vector<OnlineOperData> rows;
    db_release_result(conn);
    EXPECT_EQ(queryAllOnlineOperData(conn, rows), 1);
    db_rollback(conn);  // a fresh view for the next read
    std::string s;
    for (const auto& r : rows) s += r.LOGINNAME + ";";
    return s;
  }
  void writeIni(const std::string& text) { std::ofstream(iniPath) << text; }

  qarv::test::TestDatabase db{"hub_online"};
  DbPool* pool = nullptr;
  DbConnection* conn = nullptr;
  std::string dir, iniPath;
};

// heartTime is the value the purge is expected to work with, not always the number in the file:
// HeartTime=0 is expected to act as 1.
struct HeartCase {
  const char* name;
  std::optional<std::string> ini;  // nullopt: no file
  int heartTime;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages.
void PrintTo(const HeartCase& c, std::ostream* os) { *os << c.name; }

class OnlinePurge : public OnlineTable, public ::testing::WithParamInterface<HeartCase> {};

}  // namespace

TEST_F(OnlineTable, ReadsEveryColumnAndAppends) {
  addSession("alice", 1700000100);
  // One element is there beforehand, so appending (size 2, new row at index 1) can be told from
  // replacing (size 1).
  std::vector<OnlineOperData> rows(1);
  ASSERT_EQ(queryAllOnlineOperData(conn, rows), 1);
  ASSERT_EQ(rows.size(), 2u) << "the list is appended to, not replaced";
  const OnlineOperData& r = rows[1];
  EXPECT_GT(r.ID, 0);
  EXPECT_EQ(r.LOGINNAME, "alice");
  EXPECT_EQ(r.SESSIONID, "s-alice");
  EXPECT_EQ(r.LOGINIP, "10.0.0.7");
  EXPECT_EQ(r.LISTENPORT, 4000);
  EXPECT_EQ(r.CONNECTPORT, 51000);
  EXPECT_EQ(r.LOGINTIME, 1700000000);
  EXPECT_EQ(r.POLLTIME, 1700000100);
}

TEST_F(OnlineTable, DeleteResults) {
  addSession("alice", kNow);
  addSession("bob", kNow);
  int bob = std::stoi(db.scalar("SELECT ID FROM t_onlineoperator WHERE LOGINNAME='bob'"));
  EXPECT_EQ(deleteOnlineOperData(conn, bob), kOnlineOperDeleted);
  EXPECT_EQ(deleteOnlineOperData(conn, bob), kOnlineOperDeleted) << "a row already gone changes nothing";
  EXPECT_EQ(deleteOnlineOperData(nullptr, bob), kOnlineOperNoConnection);
  EXPECT_EQ(logins(), "alice;");
  std::vector<OnlineOperData> rows;
  EXPECT_EQ(queryAllOnlineOperData(nullptr, rows), 0);
}

TEST_P(OnlinePurge, DeletesSessionsSilentForMoreThanFourHeartTimes) {
  const HeartCase& c = GetParam();
  if (c.ini) writeIni(*c.ini);
  HeartTimeReader heart(iniPath);
  // At heart time 10 the limit is 40 s: a POLLTIME 40 s back survives and one 41 s back is
  // deleted, so the comparison is strict.
  const long long limit = 4LL * c.heartTime;
  addSession("fresh", kNow);
  addSession("edge", kNow - limit);
  addSession("stale", kNow - limit - 1);

  EXPECT_EQ(purgeStaleSessions(conn, heart, testClock), 1);
  EXPECT_EQ(logins(), "fresh;edge;");
  gClock = kNow + 1;  // one second later the edge row is stale too
  EXPECT_EQ(purgeStaleSessions(conn, heart, testClock), 1);
  EXPECT_EQ(logins(), "fresh;");
}

// A missing file, a missing key and a value that is no number give 20, a limit of 80 s; a number
// below 1 is raised to 1, a limit of 4 s.
INSTANTIATE_TEST_SUITE_P(Cases, OnlinePurge,
                         ::testing::Values(HeartCase{"HeartTime10", "[BASE]\nHeartTime=10\n", 10},
                                           HeartCase{"HeartTimeMissing", "[BASE]\n", 20},
                                           HeartCase{"HeartTimeZero", "[BASE]\nHeartTime=0\n", 1},
                                           HeartCase{"HeartTimeNegative", "[BASE]\nHeartTime=-5\n", 1},
                                           HeartCase{"HeartTimeNoNumber", "[BASE]\nHeartTime=abc\n", 20},
                                           HeartCase{"FileMissing", std::nullopt, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnlineTable, AnUnreadableFileKeepsTheLastHeartTime) {
  // Built before the file exists: read() still finds the 10 written afterwards.
  HeartTimeReader heart(iniPath);
  writeIni("[BASE]\nHeartTime=10\n");
  EXPECT_EQ(heart.read(), 10);
  std::filesystem::remove(iniPath);
  EXPECT_EQ(heart.read(), 10);
  std::filesystem::create_directory(iniPath);  // not a readable file either
  EXPECT_EQ(heart.read(), 10);

  addSession("recent", kNow - 30);
  EXPECT_EQ(purgeStaleSessions(conn, heart, testClock), 0) << "a session 30 s quiet is alive at heart time 10";
  EXPECT_EQ(logins(), "recent;");
}

// Keep-alives cannot write while the database is away: those seconds do not age a session.
TEST_F(OnlineTable, TheSecondsTheDatabaseWasAwayDoNotAgeASession) {
  writeIni("[BASE]\nHeartTime=10\n");  // 40 s without a keep-alive
  HeartTimeReader heart(iniPath);
  // The outage notes live outside the fixture, so they are cleared before the test makes its own.
  qarv::modules::forgetDatabaseOutages();
  qarv::modules::noteDatabaseReached(kNow - 100);
  qarv::modules::noteDatabaseAway(kNow - 95);
  qarv::modules::noteDatabaseReached(kNow - 10);  // away 90 s
  // Less the 90 s away, the ages are 125 - 90 = 35 s and 131 - 90 = 41 s; only the second exceeds
  // the 40 s limit.
  addSession("before the outage", kNow - 125);     // 25 + 10 s of the database since
  addSession("long before", kNow - 131);           // 31 + 10 s
  EXPECT_EQ(purgeStaleSessions(conn, heart, testClock), 1);
  EXPECT_EQ(logins(), "before the outage;");
  // With the notes gone the full 125 s count against the 40 s, and none are left for later tests.
  qarv::modules::forgetDatabaseOutages();
  EXPECT_EQ(purgeStaleSessions(conn, heart, testClock), 1) << "without the outage it is stale";
}

TEST_F(OnlineTable, AnEmptyTableOrNoConnectionDeletesNothing) {
  HeartTimeReader heart(iniPath);
  EXPECT_EQ(purgeStaleSessions(conn, heart, testClock), 0);
  // A null connection returns 0, the same as a purge that found nothing stale.
  EXPECT_EQ(purgeStaleSessions(nullptr, heart, testClock), 0);
}
