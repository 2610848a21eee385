// The kept outcomes in this process: their file across restarts (the owner's alone, whatever was at
// its name), lines of it that cannot be read, the bound, and retries that write only while the
// database is away and let a refused outcome go alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "server/cpegate/kept_outcomes.h"
#include "server/cpegate/session.h"
#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/support/dbproxy.h"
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
// first form (an outcome a line), or a link, which is replaced, never followed.
TEST_F(KeptOutcomesFile, KeptAcrossARestartInAFileOfTheOwnersAloneThatNoLinkRedirects) {
  struct Case {
    const char* name;
    std::string before;  // the file's text before the first start; empty: none
    bool link;           // the name is a link to another file
    size_t taken;        // outcomes of the file before that the start takes in
  } cases[] = {
      {"no file", "", false, 0},
      {"a file others may read, of the first form", "1 7 2 30 1 3 0 0 0 0 - - - -\n", false, 1},
      {"a link to another file", "", true, 0},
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
// database refuses (a trigger's signal) is let go and kept aside while the others are written.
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
  EXPECT_FALSE(kept.holds(refused, kRpcTask, kTaskConfig, 9));
  EXPECT_EQ(readFile(path), "");
  const std::string aside = readFile(path + ".aside");
  EXPECT_NE(aside.find(" " + std::to_string(refused) + " "), std::string::npos) << aside;
  EXPECT_NE(aside.find("this row is closed"), std::string::npos);
  db_close(pool);
  std::filesystem::remove_all(dir);
}
