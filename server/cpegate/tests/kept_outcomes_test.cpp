// The kept outcomes in this process: their file across restarts (the owner's alone, whatever was at
// its name), lines of it that cannot be read, the bound, and retries that write only while the
// database is away and let a refused outcome go alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "server/cpegate/kept_outcomes.h"
#include "server/modules/common/module_request.h"
#include "server/cpegate/session.h"
#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/support/dbproxy.h"
#include "tests/support/small_disk.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

using namespace cpegatetest;

namespace {

KeptOutcome taskRow(int deviceId, int taskId) {
  KeptOutcome k;
  k.kind = KeptOutcome::kTaskRow;
  k.deviceId = deviceId;
  k.deviceKey = "00AABB-KEEP" + std::to_string(deviceId);
  k.taskKind = kTaskConfig;
  k.ownerId = taskId;
  k.what = "deploy task " + std::to_string(taskId);
  k.finish = 3;
  k.text = "a text with blanks\nand a line";
  return k;
}

// The database away: every write fails without a connection.
bool away(DbConnection*, KeptOutcome&) { return false; }

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class KeptOutcomesFile : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir = qarv::test::makeTempDir("kept_outcomes");
  std::string path = dir + "/cpegate-kept-outcomes";
};

}  // namespace

// Kept while the database is away, the outcomes are taken in again by the next start, texts whole; the
// file is the owner's alone whatever stood at its name before: a file others could read, one of the
// first form (an outcome a line).
TEST_F(KeptOutcomesFile, KeptAcrossARestartInAFileOfTheOwnersAloneThatNoLinkRedirects) {
  struct Case {
    const char* name;
    std::string before;  // the file's text before the first start; empty: none
    bool link;           // the name is a link to another file
    size_t taken;        // outcomes of the file before that the start takes in
  } cases[] = {
      {"no file", "", false, 0},
      {"a file others may read, of the first form", "1 7 2 30 1 3 0 0 0 0 - - - -\n", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string victim = dir + "/victim";
    if (c.link) {
      writeFile(victim, "not the outcomes\n");
      chmod(victim.c_str(), 0644);
      ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    } else if (!c.before.empty()) {
      writeFile(path, c.before);
      chmod(path.c_str(), 0644);
    }
    {
      KeptOutcomes kept(away);
      kept.keepIn(path);
      EXPECT_EQ(kept.size(), c.taken);
      EXPECT_FALSE(kept.writeOrKeep(nullptr, taskRow(11, 30)));
      EXPECT_FALSE(kept.writeOrKeep(nullptr, taskRow(12, 31)));
      EXPECT_TRUE(S_ISREG(modeOf(path)));
      EXPECT_EQ(modeOf(path) & 0777, 0600u);
    }
    if (c.link) {
      EXPECT_EQ(readFile(victim), "not the outcomes\n");
      EXPECT_EQ(modeOf(victim) & 0777, 0644u);
    }
    KeptOutcomes again(away);
    again.keepIn(path);
    EXPECT_EQ(again.size(), c.taken + 2);
    EXPECT_TRUE(again.holds(11, kRpcTask, kTaskConfig, 30));
    EXPECT_TRUE(again.holds(12, kRpcTask, kTaskConfig, 31));
    EXPECT_FALSE(again.holds(12, kRpcTask, kTaskConfig, 30));
    EXPECT_FALSE(again.holds(11, kRpcOperator, 0, 30));
    if (c.taken > 0) EXPECT_TRUE(again.holds(7, kRpcTask, kTaskConfig, 30));
  }
}

// Lines that cannot be read are not taken in: they are kept aside, each whole, and the file keeps
// only what it could read.
TEST_F(KeptOutcomesFile, LinesThatCannotBeReadAreKeptAside) {
  {
    KeptOutcomes kept(away);
    kept.keepIn(path);
    kept.writeOrKeep(nullptr, taskRow(21, 40));
  }
  const std::string broken[] = {"K 9 1 21 2", "a line of something else", "K 10 1 21 2 40 1 3 0 0 0 0 0 %%% - - -"};
  std::string text = readFile(path);
  for (const std::string& line : broken) text += line + "\n";
  writeFile(path, text);
  KeptOutcomes again(away);
  again.keepIn(path);
  EXPECT_EQ(again.size(), 1u);
  EXPECT_TRUE(again.holds(21, kRpcTask, kTaskConfig, 40));
  EXPECT_EQ(readFile(path + ".aside"), broken[0] + "\n" + broken[1] + "\n" + broken[2] + "\n");
  EXPECT_EQ(readFile(path).find(broken[1]), std::string::npos);
  EXPECT_EQ(modeOf(path + ".aside") & 0777, 0600u);
}

// At the bound nothing is lost: every outcome is kept and holds its work, and the store says it is
// full (no further work is given to CPEs then).
TEST(KeptOutcomesBound, AtTheBoundNothingIsLostAndTheStoreIsFull) {
  KeptOutcomes kept(away);
  for (size_t i = 0; i + 1 < KeptOutcomes::kMostKept; ++i) kept.writeOrKeep(nullptr, taskRow(1000 + static_cast<int>(i), 7));
  EXPECT_FALSE(kept.full());
  for (int i = 0; i < 3; ++i) kept.writeOrKeep(nullptr, taskRow(50 + i, 8));
  EXPECT_TRUE(kept.full());
  EXPECT_EQ(kept.size(), KeptOutcomes::kMostKept + 2);
  EXPECT_TRUE(kept.holds(1000, kRpcTask, kTaskConfig, 7));
  EXPECT_TRUE(kept.holds(52, kRpcTask, kTaskConfig, 8));
}

// Kept outcomes are tried again on the pool: while the database is away none is written (and none let
// go); once back, each is written exactly once, also by retries that run at once, and the one the
// database refuses (a trigger's signal) is let go and kept aside while the others are written; it still
// holds its work.
TEST(KeptOutcomesRetry, WrittenOnceTheDatabaseIsBackAndARefusedOneAloneIsLetGo) {
  qarv::test::TestDatabase db("cpegate_kept");
  qarv::test::DbProxy proxy(db.host(), db.port());
  DbPool* pool = db_open(2, 1, 4, db.name().c_str(), "127.0.0.1", proxy.port(), db.user().c_str(),
                         db.password().c_str());
  ASSERT_NE(pool, nullptr);
  std::mutex mutex;
  std::map<int, int> writes;  // device: writes that held
  const int refused = 105;
  auto writer = [&](DbConnection* conn, KeptOutcome& k) {
    if (!conn || db_exec(conn, "DO 1") != 0) return false;
    if (k.deviceId == refused) {
      db_exec(conn, "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'this row is closed'");
      return false;
    }
    std::lock_guard lock(mutex);
    ++writes[k.deviceId];
    return true;
  };
  const std::string dir = qarv::test::makeTempDir("kept_retry");
  const std::string path = dir + "/cpegate-kept-outcomes";
  KeptOutcomes kept(writer);
  kept.keepIn(path);
  constexpr int kOutcomes = 200;  // several batches
  for (int i = 0; i < kOutcomes; ++i) EXPECT_FALSE(kept.writeOrKeep(nullptr, taskRow(100 + i, 9)));
  ASSERT_EQ(kept.size(), static_cast<size_t>(kOutcomes));

  proxy.cut();
  kept.retry(pool);
  EXPECT_EQ(kept.size(), static_cast<size_t>(kOutcomes));
  EXPECT_TRUE(writes.empty());
  EXPECT_TRUE(kept.holds(refused, kRpcTask, kTaskConfig, 9));

  proxy.restore();
  std::vector<std::thread> retries;
  for (int i = 0; i < 4; ++i) retries.emplace_back([&] { kept.retry(pool); });
  for (std::thread& t : retries) t.join();
  kept.retry(pool);
  EXPECT_EQ(kept.size(), 0u);
  EXPECT_EQ(writes.size(), static_cast<size_t>(kOutcomes - 1));
  for (const auto& [device, count] : writes) EXPECT_EQ(count, 1) << device;
  EXPECT_EQ(writes.count(refused), 0u);
  // The refused one alone stays, holding its work while the database refuses it.
  EXPECT_TRUE(kept.holds(refused, kRpcTask, kTaskConfig, 9));
  EXPECT_EQ(kept.refusedCount(), 1u);
  const std::string left = readFile(path);
  EXPECT_EQ(left.rfind("R ", 0), 0u) << left;
  EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 1) << left;
  EXPECT_NE(left.find(" " + std::to_string(refused) + " "), std::string::npos) << left;
  const std::string aside = readFile(path + ".aside");
  EXPECT_NE(aside.find(" " + std::to_string(refused) + " "), std::string::npos) << aside;
  EXPECT_NE(aside.find("this row is closed"), std::string::npos);
  db_close(pool);
  std::filesystem::remove_all(dir);
}

namespace {

// The database refusing a row for good: a trigger's signal on a real connection.
bool refuseOn(DbConnection* conn) {
  db_exec(conn, "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'this row is closed'");
  return false;
}

// Each line of the file whole: it ends in a newline, and a start takes in every outcome it holds.
void expectWholeLines(const std::string& text) {
  EXPECT_TRUE(text.empty() || text.back() == '\n') << text.substr(text.size() > 80 ? text.size() - 80 : 0);
}

KeptOutcome longRow(int deviceId) {
  KeptOutcome k = taskRow(deviceId, 60);
  k.text = std::string(900, 'v');  // a long fault text: a few lines fill a page
  return k;
}

}  // namespace

// A journal that is a link is refused: neither read nor replaced, what is behind it left as it is, and
// the store says outcomes cannot be kept on disk (no work is given out then) while it holds them in
// memory; once the link is moved away they go to a file of their own, and a start takes them in.
TEST_F(KeptOutcomesFile, AJournalThatIsALinkIsRefusedAndWhatIsBehindItLeftWhole) {
  const std::string victim = dir + "/victim";
  const std::string behind = "K 1 1 9 1 30 0 3 0 0 0 0 0 - - - -\n";
  writeFile(victim, behind);
  chmod(victim.c_str(), 0644);
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  {
    KeptOutcomes kept(away);
    kept.keepIn(path);
    EXPECT_EQ(kept.size(), 0u);
    EXPECT_NE(kept.noRoomWhy().find(path + " is a symbolic link"), std::string::npos) << kept.noRoomWhy();
    EXPECT_FALSE(kept.writeOrKeep(nullptr, taskRow(11, 30)));
    EXPECT_TRUE(kept.holds(11, kRpcTask, kTaskConfig, 30));
    EXPECT_NE(kept.noRoomWhy().find("kept in memory alone"), std::string::npos) << kept.noRoomWhy();
    kept.retry(nullptr);
    EXPECT_TRUE(S_ISLNK(modeOf(path)));
    EXPECT_EQ(readFile(victim), behind);
    EXPECT_EQ(modeOf(victim) & 0777, 0644u);

    ASSERT_EQ(unlink(path.c_str()), 0);
    kept.retry(nullptr);
    EXPECT_EQ(kept.noRoomWhy(), "");
    EXPECT_TRUE(S_ISREG(modeOf(path)));
    EXPECT_EQ(modeOf(path) & 0777, 0600u);
  }
  KeptOutcomes again(away);
  again.keepIn(path);
  EXPECT_EQ(again.size(), 1u);
  EXPECT_TRUE(again.holds(11, kRpcTask, kTaskConfig, 30));
  EXPECT_EQ(readFile(victim), behind);
}

// A line left half (the disk filled while it was written, and the cut back failed, or an older program
// wrote it) with the next line glued to it: the half is set aside, the next line is read.
TEST_F(KeptOutcomesFile, ALineGluedToAHalfWrittenOneIsRead) {
  struct Case {
    const char* name;
    int cut;            // characters of the second line left
    bool gone;          // the glued line lets the first outcome go
    size_t taken;
  } cases[] = {
      {"half a line, then a kept one", 20, false, 2},
      {"the mark alone, then a kept one", 2, false, 2},
      {"all but the newline, then a kept one", -1, false, 2},
      {"half a line, then a let-go line", 33, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
      KeptOutcomes kept(away);
      kept.keepIn(path);
      for (int device : {31, 32, 33}) kept.writeOrKeep(nullptr, taskRow(device, 41));
    }
    std::istringstream in(readFile(path));
    std::string first, second, third;
    std::getline(in, first);
    std::getline(in, second);
    std::getline(in, third);
    const std::string half = c.cut < 0 ? second : second.substr(0, static_cast<size_t>(c.cut));
    const std::string glued = c.gone ? "D " + first.substr(2, first.find(' ', 2) - 2) : third;
    writeFile(path, first + "\n" + half + glued + "\n");
    KeptOutcomes again(away);
    again.keepIn(path);
    EXPECT_EQ(again.size(), c.taken);
    EXPECT_EQ(again.holds(31, kRpcTask, kTaskConfig, 41), !c.gone);
    EXPECT_FALSE(again.holds(32, kRpcTask, kTaskConfig, 41));
    EXPECT_EQ(again.holds(33, kRpcTask, kTaskConfig, 41), !c.gone);
    EXPECT_EQ(readFile(path + ".aside"), half + "\n");
    std::filesystem::remove(path + ".aside");
  }
}

// The disk of the file fills: outcomes go on being kept in the room the file reserved; once that is
// short the store says so (no work is given out), and an outcome the file cannot take is held in memory
// while the file keeps only whole lines (a short write is cut back). Once there is room again the file
// takes what it lacks, and a start takes in every outcome, none unreadable.
TEST(KeptOutcomesDisk, AFullDiskLeavesWholeLinesAndStopsTheWorkUntilItHasRoom) {
  const std::string dir = qarv::test::makeTempDir("kept_disk");
  {
    qarv::test::SmallDisk disk(dir + "/run", 256 * 1024);
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    const std::string path = disk.folder() + "/cpegate-kept-outcomes";
    constexpr size_t kRoom = 16 * 1024;
    int written = 0;
    {
      KeptOutcomes kept(away, kRoom);
      kept.keepIn(path);
      disk.fill();
      EXPECT_EQ(kept.noRoomWhy(), "");
      // The reserved room takes outcomes while the disk is full.
      for (; kept.noRoomWhy().empty() && written < 200; ++written) kept.writeOrKeep(nullptr, longRow(100 + written));
      EXPECT_GT(written, 3);
      EXPECT_NE(kept.noRoomWhy().find("has no room left"), std::string::npos) << kept.noRoomWhy();
      // Beyond it: held in memory, the file whole.
      int memory = 0;
      for (; kept.noRoomWhy().find("kept in memory alone") == std::string::npos && memory < 200; ++memory)
        kept.writeOrKeep(nullptr, longRow(100 + written + memory));
      ASSERT_LT(memory, 200);
      for (int i = 0; i < 3; ++i) kept.writeOrKeep(nullptr, longRow(1000 + i));
      written += memory + 3;
      expectWholeLines(readFile(path));
      EXPECT_EQ(kept.size(), static_cast<size_t>(written));
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(kept.holds(1000 + i, kRpcTask, kTaskConfig, 60));
      kept.retry(nullptr);
      EXPECT_NE(kept.noRoomWhy(), "");

      disk.free();
      kept.retry(nullptr);
      EXPECT_EQ(kept.noRoomWhy(), "");
      expectWholeLines(readFile(path));
    }
    KeptOutcomes again(away);
    again.keepIn(path);
    EXPECT_EQ(again.size(), static_cast<size_t>(written));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(again.holds(1000 + i, kRpcTask, kTaskConfig, 60));
    EXPECT_EQ(readFile(path + ".aside"), "");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

namespace {

// A database of the test's own on a pool, for the writes it refuses.
struct RefusingDb {
  explicit RefusingDb(const std::string& name)
      : db(name),
        pool(db_open(2, 1, 4, db.name().c_str(), db.host().c_str(), db.port(), db.user().c_str(),
                     db.password().c_str())) {}
  ~RefusingDb() { db_close(pool); }
  qarv::test::TestDatabase db;
  DbPool* pool;
};

}  // namespace

// An outcome the database refuses for good is let go and put aside once: its work is still held (not
// sent to its device again), also across a restart; it is tried again at its device's sessions only
// (not by the retries of all), adding nothing to the file beside while it is refused, and written once
// the database takes it. While the file beside cannot be written (a link at its name) the outcome stays
// in the journal, and so do unreadable lines, until they can be set aside.
TEST(KeptOutcomesRefused, ARefusedOutcomeHoldsItsWorkAndIsSetAsideOnceTheFileBesideTakesIt) {
  RefusingDb rdb("cpegate_kept_refused");
  ASSERT_NE(rdb.pool, nullptr);
  const std::string dir = qarv::test::makeTempDir("kept_refused");
  const std::string path = dir + "/cpegate-kept-outcomes";
  const std::string victim = dir + "/victim";
  writeFile(victim, "not the aside\n");
  ASSERT_EQ(symlink(victim.c_str(), (path + ".aside").c_str()), 0);
  std::atomic<bool> refusing{true};
  std::atomic<int> tries{0};
  auto writer = [&](DbConnection* conn, KeptOutcome& k) {
    if (!conn) return false;
    if (k.deviceId != 70) return true;
    ++tries;
    return refusing ? refuseOn(conn) : true;
  };
  {
    KeptOutcomes kept(writer);
    kept.keepIn(path);
    qarv::modules::PooledConnection conn(rdb.pool);
    ASSERT_TRUE(conn);
    EXPECT_FALSE(kept.writeOrKeep(conn.get(), taskRow(70, 50)));
    EXPECT_TRUE(kept.holds(70, kRpcTask, kTaskConfig, 50));
    EXPECT_EQ(kept.size(), 0u);  // not waiting for the database: the bound does not count it
    EXPECT_EQ(kept.refusedCount(), 1u);
    EXPECT_EQ(kept.noRoomWhy(), "");
    EXPECT_EQ(readFile(victim), "not the aside\n");
    EXPECT_EQ(readFile(path).rfind("Q ", 0), 0u);  // refused, waiting to be set aside
  }
  // Unreadable lines meet the link too: they stay in the journal.
  writeFile(path, readFile(path) + "a line of something else\n");
  KeptOutcomes kept(writer);
  kept.keepIn(path);
  EXPECT_TRUE(kept.holds(70, kRpcTask, kTaskConfig, 50));
  EXPECT_NE(readFile(path).find("a line of something else"), std::string::npos);
  tries = 0;
  kept.retry(rdb.pool);
  EXPECT_EQ(tries, 0);  // the retries of all leave it
  kept.retry(rdb.pool, 70);
  EXPECT_EQ(tries, 1);
  EXPECT_TRUE(kept.holds(70, kRpcTask, kTaskConfig, 50));
  EXPECT_EQ(readFile(victim), "not the aside\n");

  ASSERT_EQ(unlink((path + ".aside").c_str()), 0);
  kept.retry(rdb.pool);
  kept.retry(rdb.pool, 70);
  const std::string aside = readFile(path + ".aside");
  EXPECT_EQ(std::count(aside.begin(), aside.end(), '\n'), 2) << aside;  // the outcome once, the line once
  EXPECT_NE(aside.find("a line of something else"), std::string::npos);
  EXPECT_NE(aside.find(" 70 "), std::string::npos);
  EXPECT_EQ(readFile(path).find("a line of something else"), std::string::npos);
  EXPECT_EQ(readFile(victim), "not the aside\n");

  refusing = false;
  kept.retry(rdb.pool, 70);
  EXPECT_FALSE(kept.holds(70, kRpcTask, kTaskConfig, 50));
  EXPECT_EQ(kept.refusedCount(), 0u);
  EXPECT_EQ(readFile(path + ".aside"), aside);
  KeptOutcomes again(writer);
  again.keepIn(path);
  EXPECT_FALSE(again.holds(70, kRpcTask, kTaskConfig, 50));
  std::filesystem::remove_all(dir);
}

// An operator RPC's outcome written a step at a time by retries that run at once, each step failing
// once with the database busy: each step is written once, and after the last retry lets an outcome go
// no line of it follows, so a start takes in none of them (no later step redone).
TEST(KeptOutcomesRetry, StepsWrittenByRetriesAtOnceNeverFollowTheirLetGo) {
  RefusingDb rdb("cpegate_kept_steps");
  ASSERT_NE(rdb.pool, nullptr);
  const std::string dir = qarv::test::makeTempDir("kept_steps");
  const std::string path = dir + "/cpegate-kept-outcomes";
  std::mutex mutex;
  std::map<std::pair<int, int>, int> steps;  // (device, step): writes
  auto writer = [&](DbConnection* conn, KeptOutcome& k) {
    if (!conn) return false;
    for (int step : {1, 2, 4}) {
      if (k.stepsDone & step) continue;
      {
        std::lock_guard lock(mutex);
        ++steps[{k.deviceId, step}];
      }
      k.stepsDone |= step;
      if (step != 1) continue;
      // Busy after the first step: the others are written by a later retry.
      db_exec(conn, "SIGNAL SQLSTATE '45000' SET MYSQL_ERRNO = 1205, MESSAGE_TEXT = 'busy'");
      return false;
    }
    return true;
  };
  constexpr int kOutcomes = 64;
  {
    KeptOutcomes kept(writer);
    kept.keepIn(path);
    for (int i = 0; i < kOutcomes; ++i) {
      KeptOutcome k = taskRow(2000 + i, 80);
      k.kind = KeptOutcome::kOperatorResult;
      k.taskKind = 0;
      kept.writeOrKeep(nullptr, k);
    }
    std::vector<std::thread> retries;
    for (int t = 0; t < 8; ++t)
      retries.emplace_back([&] {
        for (int n = 0; n < 200 && kept.size() > 0; ++n) kept.retry(rdb.pool);
      });
    for (std::thread& t : retries) t.join();
    for (int n = 0; n < 1000 && kept.size() > 0; ++n) kept.retry(rdb.pool);  // one busy step a retry
    ASSERT_EQ(kept.size(), 0u);
  }
  for (const auto& [at, count] : steps) EXPECT_EQ(count, 1) << at.first << " step " << at.second;
  EXPECT_EQ(steps.size(), static_cast<size_t>(3 * kOutcomes));
  KeptOutcomes again(writer);
  again.keepIn(path);
  EXPECT_EQ(again.size(), 0u);
  std::filesystem::remove_all(dir);
}

// A refused outcome meets a full disk: the file beside cannot take it, so it stays in the journal (in
// the room reserved there) as waiting to be set aside, and its work is held; once the disk has room it
// is set aside, once, also across a restart.
TEST(KeptOutcomesDisk, ARefusedOutcomeMeetingAFullDiskStaysInTheJournalUntilSetAside) {
  RefusingDb rdb("cpegate_kept_full_aside");
  ASSERT_NE(rdb.pool, nullptr);
  const std::string dir = qarv::test::makeTempDir("kept_full_aside");
  {
    qarv::test::SmallDisk disk(dir + "/run", 256 * 1024);
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    const std::string path = disk.folder() + "/cpegate-kept-outcomes";
    auto writer = [](DbConnection* conn, KeptOutcome&) { return conn && refuseOn(conn); };
    {
      KeptOutcomes kept(writer, 16 * 1024);
      kept.keepIn(path);
      disk.fill();
      qarv::modules::PooledConnection conn(rdb.pool);
      ASSERT_TRUE(conn);
      EXPECT_FALSE(kept.writeOrKeep(conn.get(), taskRow(71, 52)));
      EXPECT_TRUE(kept.holds(71, kRpcTask, kTaskConfig, 52));
      EXPECT_EQ(readFile(path).rfind("Q ", 0), 0u) << readFile(path);
      EXPECT_EQ(readFile(path + ".aside"), "");
      kept.retry(rdb.pool);
      EXPECT_EQ(readFile(path + ".aside"), "");

      disk.free();
      kept.retry(rdb.pool);
      EXPECT_NE(readFile(path + ".aside").find(" 71 "), std::string::npos);
    }
    KeptOutcomes again(writer);
    again.keepIn(path);
    EXPECT_TRUE(again.holds(71, kRpcTask, kTaskConfig, 52));
    again.retry(rdb.pool);
    again.retry(rdb.pool, 71);
    const std::string aside = readFile(path + ".aside");
    EXPECT_EQ(std::count(aside.begin(), aside.end(), '\n'), 1) << aside;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
