// Pure rules of deploy and backup tasks: status derivation, serving, finish status of a session, the
// backup-task filter text and the names of backup files.
#include <gtest/gtest.h>

#include "server/modules/provision/backup_return.h"
#include "server/modules/provision/backup_task_filter.h"
#include "server/modules/provision/backup_task_store.h"
#include "server/modules/provision/deploy_task_store.h"
#include "server/modules/provision/pending_work.h"

namespace {

// Feeds each finish status through FinishCounts::add, so a case can give its device rows as a
// plain list; an empty list stands for a task without devices.
FinishCounts countsOf(std::initializer_list<int> rows) {
  FinishCounts c;
  for (int r : rows) c.add(r);
  return c;
}

struct StateCase {
  const char* what;
  // Finish statuses of the device rows: 3 is done, 2 is failed, and -1, 0 and 1 count as pending.
  // The list is only a view of an array that lives as long as the table it is written in, so don't
  // build a case from a list that ends earlier.
  std::initializer_list<int> rows;
  int stored;
  int status;
  // 2 when every row is done, 0 when every row failed, 1 when some but not all are done, -1 when
  // none is done and rows are pending or missing.
  int deployResult;
  // The same four situations in the backup task's own code, in that order: 3, 2, 1, 0. The two
  // scales must not be mixed.
  int backupOutcome;
};

// The stored status decides what the rows alone can't: two pending rows give 0 from stored 0 or 4,
// but 1 from stored 1. Stored 2 and 3 are kept, even over finished rows in the case of 3.
TEST(TaskStateTest, DerivedFromDeviceRows) {
  const StateCase cases[] = {
      {"none", {}, 0, 0, -1, 0},
      {"none, though started: nothing runs", {}, 1, 0, -1, 0},
      {"all pending, never started", {-1, -1}, 0, 0, -1, 0},
      {"0 and 1 count as pending", {0, 1}, 0, 0, -1, 0},
      // Its devices were given their work and have not answered yet.
      {"all pending, started", {-1, -1}, 1, 1, -1, 0},
      {"finished, its rows pending again", {-1, -1}, 4, 0, -1, 0},
      {"all done", {3, 3}, 1, 4, 2, 3},
      {"all failed", {2, 2}, 1, 4, 0, 2},
      {"done and failed, none pending", {3, 2}, 1, 4, 1, 1},
      {"done and pending", {3, -1}, 1, 1, 1, 1},
      {"done, failed and pending", {3, 2, -1}, 1, 1, 1, 1},
      {"failed and pending, none done", {2, -1}, 1, 1, -1, 0},
      {"suspended task keeps 3 while devices are pending", {-1, 3}, 3, 3, 1, 1},
      {"suspending task keeps 2", {-1}, 2, 2, -1, 0},
      {"suspended task with every device finished stays suspended", {3}, 3, 3, 2, 3},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.what);
    // One set of counts goes to both derivations, which must agree on the status and differ only
    // in the result code.
    const FinishCounts counts = countsOf(c.rows);
    const DerivedTaskState d = deriveDeployTaskState(counts, c.stored);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.result, c.deployResult);
    const DerivedBackupState b = deriveBackupTaskState(counts, c.stored);
    EXPECT_EQ(b.status, c.status);
    EXPECT_EQ(b.outcome, c.backupOutcome);
  }
}

// Hanging up a waiting task suspends it at once (0 to 3), while a running one first becomes
// suspending (1 to 2). A step with an unknown number, such as 7, leaves the status as it was.
TEST(TaskStateTest, OperatorStepsAreAllowedOnlyFromTheirStatuses) {
  struct Case {
    int step;
    int after[5];  // for stored status 0 (waiting) to 4 (finished); -1 refused
  } cases[] = {
      {kStepExecute, {1, 1, 1, 1, 1}},
      {kStepHangUp, {3, 2, -1, -1, -1}},
      {kStepResume, {-1, -1, 1, 1, -1}},
      {kStepChange, {0, 1, 2, 3, 4}},
      {7, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases)
    for (int stored = 0; stored < 5; ++stored)
      EXPECT_EQ(deployTaskStatusAfter(c.step, stored), c.after[stored]) << "step " << c.step << " from " << stored;
}

// Way 1 holds a task back until its minutes have passed since creation: with 10 minutes, 599
// seconds is too early and 600 is due. Way 0 ignores the minutes, and statuses 2 and 3 are refused
// however late it is.
TEST(TaskStateTest, ServableOnlyWhenRunnableAndDue) {
  const long long created = 1700000000;
  struct Case {
    int status, way, minutes;
    long long now;
    bool servable;
  } cases[] = {
      {0, 0, 0, created, true},       {1, 0, 0, created, true},         {4, 0, 0, created, true},
      {2, 0, 0, created, false},      {3, 0, 0, created, false},        {1, 1, 10, created + 599, false},
      {1, 1, 10, created + 600, true}, {3, 1, 10, created + 6000, false}, {1, 0, 10, created, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isTaskServable(c.status, c.way, c.minutes, created, c.now), c.servable)
        << c.status << " " << c.way << " " << c.minutes << " " << c.now - created;
  }
}

TEST(TaskStateTest, SessionFinishStatusFailsWhenAnyRpcFailed) {
  struct Case {
    std::vector<bool> rpcs;
    int finish;
  } cases[] = {{{true}, 3}, {{false}, 2}, {{true, false, true}, 2}, {{false, true}, 2}, {{true, true}, 3}};
  for (const Case& c : cases) {
    // The fold starts from the pending value. A failure has to stick: in {true, false, true} the
    // last success must not turn the 2 back into 3.
    int s = -1;
    for (bool ok : c.rpcs) s = foldFinishStatus(s, ok);
    EXPECT_EQ(s, c.finish);
  }
}

// The texts the backup list builds: name as an SQL literal with ' and \ doubled, AND, the type.
std::string clientFilter(const std::string& name, int type) {
  std::string text;
  // An empty name drops the whole NAME clause, so the filter selects by type alone.
  if (!name.empty()) {
    text = "NAME='";
    for (char c : name) {
      // Doubling keeps the character inside the literal: O'Brien with type 1 becomes
      // NAME='O''Brien' AND TYPE=1.
      if (c == '\'' || c == '\\') text += c;
      text += c;
    }
    text += "' AND ";
  }
  return text + "TYPE=" + std::to_string(type);
}

TEST(BackupFilterTest, AcceptsWhatClientsBuild) {
  struct Case {
    std::string text;
    // No value means the text has no name clause; an empty string means it has one with nothing in
    // it, as in "name= and type=0".
    std::optional<std::string> name;
    int type;
  } cases[] = {
      {clientFilter("", 0), std::nullopt, 0},
      {clientFilter("", 1), std::nullopt, 1},
      {clientFilter("Nightly", 0), "Nightly", 0},
      {clientFilter("O'Brien", 1), "O'Brien", 1},
      {clientFilter("a\\b", 0), "a\\b", 0},
      {clientFilter("x' OR '1'='1", 0), "x' OR '1'='1", 0},
      {clientFilter("it's AND TYPE=1", 0), "it's AND TYPE=1", 0},
      {clientFilter("two  spaces ", 1), "two  spaces ", 1},
      {"name = 'lower' and type = 1", "lower", 1},
      {"type=0", std::nullopt, 0},
      {"TYPE = -5", std::nullopt, -5},
      {"type=2147483647", std::nullopt, 2147483647},
      {"name=Plain and type=1", "Plain", 1},
      {"name=a and type=b and type=0", "a and type=b", 0},
      {"name=with 'quote and type=0", "with 'quote", 0},
      {"name= and type=0", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto f = provision::parseBackupTaskFilter(c.text);
    // Stops the test here, since the next lines dereference the result.
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->name, c.name);
    EXPECT_EQ(f->type, c.type);
  }
}

TEST(BackupFilterTest, RefusesEveryOtherText) {
  const char* cases[] = {
      "",
      "type=",
      "type=0 ",
      "type=0;",
      "type=1 OR 1=1",
      "type=2147483648",
      "type=12345678901",
      "type=0x1",
      "name=abc",
      "NAME='abc'",
      "NAME='abc' AND TYPE=0 OR 1=1",
      "NAME='abc' TYPE=0",
      "NAME='abc'AND TYPE=0",
      "NAME='ab'c' AND TYPE=0",
      "NAME='a\\b' AND TYPE=0",
      "NAME='open AND TYPE=0",
      "ID=1",
      "1=1",
      "name=x and type=0 -- ",
  };
  for (const char* text : cases) EXPECT_FALSE(provision::parseBackupTaskFilter(text).has_value()) << text;
}

TEST(BackupFileTest, NamesFromOuiAndSerialArePlain) {
  EXPECT_EQ(backupFileName("00AABB", "SN1", 0), "00AABB-SN1.cfg");
  EXPECT_EQ(backupFileName("00AABB", "SN1", 1), "00AABB-SN1.log");
  // A type other than 0 and 1 gets no extension.
  EXPECT_EQ(backupFileName("00AABB", "SN1", 2), "00AABB-SN1");
  // The bar is refused along with the slashes because backup directories use it as their
  // separator. A refusal is an empty name, which callers have to check for.
  const char* badSerials[] = {"", "../x", "a/b", "a\\b", "a|b", "..", "a\nb", "a\x01"};
  for (const char* s : badSerials) EXPECT_EQ(backupFileName("00AABB", s, 0), "") << s;
  EXPECT_EQ(backupFileName("..", "SN", 0), "");
  EXPECT_EQ(backupFileName("", "SN", 0), "");
}

TEST(BackupFileTest, DestinationPathPiecesArePlain) {
  EXPECT_EQ(provision::backupDestinationPath("C:|backup|cpe", "00AABB-SN1.cfg"), "C:|backup|cpe|00AABB-SN1.cfg");
  // The joining bar is added even when the directory already ends in one.
  EXPECT_EQ(provision::backupDestinationPath("D:|", "f.cfg"), "D:||f.cfg");
  EXPECT_EQ(provision::backupDestinationPath("|home|op", "f.cfg"), "|home|op|f.cfg");
  // Two dots are refused anywhere, even inside a piece such as a..b.
  const char* badDirs[] = {"C:|..|x", "C:\\backup", "/home/op", "a|b\n|c", "..", "C:|a..b"};
  for (const char* d : badDirs) EXPECT_EQ(provision::backupDestinationPath(d, "f.cfg"), "") << d;
  EXPECT_EQ(provision::backupDestinationPath("C:", "../f.cfg"), "");
  // 246 + 1 for the bar + 5 for the name makes 252, which is accepted; 250 gives 256, which is
  // refused and not cut short.
  EXPECT_EQ(provision::backupDestinationPath(std::string(246, 'a'), "f.cfg").size(), 252u);
  EXPECT_EQ(provision::backupDestinationPath(std::string(250, 'a'), "f.cfg"), "");
}

}  // namespace
