// The texts the software and backup dialogs build for the module and show again.
#include <gtest/gtest.h>

#include "plugins/provision/backup_texts.h"
#include "plugins/provision/software_texts.h"

using namespace qarv::provision;

namespace {

// In the name both the quote and the backslash are doubled, so the three characters '\' turn into
// ''\\'' between the enclosing quotes. An empty name leaves out the NAME term and its AND, while a
// single space counts as a name and is kept.
TEST(BackupTexts, QueryConditionIsALiteralTheModuleReadsBack) {
  struct Case {
    std::string name;
    int type;
    std::string condition;
  } cases[] = {
      {"O'Neil", 1, "NAME='O''Neil' AND TYPE=1"},
      {"back\\slash", 0, "NAME='back\\\\slash' AND TYPE=0"},
      {"a and b", 1, "NAME='a and b' AND TYPE=1"},
      {"'\\'", 0, "NAME='''\\\\''' AND TYPE=0"},
      {"", 1, "TYPE=1"},
      {" ", 0, "NAME=' ' AND TYPE=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(BackupQueryCondition(c.name, c.type), c.condition) << c.name;
}

// Each row is checked in both directions, so the two functions must undo each other, also for the
// root folder, a path without separators and the empty string.
TEST(BackupTexts, FolderTravelsWithBarsAndComesBackWithSlashes) {
  struct Case {
    std::string shown, stored;
  } cases[] = {{"/srv/bk/cpe", "|srv|bk|cpe"}, {"/", "|"}, {"relative", "relative"}, {"", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(SplitPathPieces(c.shown), c.stored) << c.shown;
    EXPECT_EQ(ShowPathPieces(c.stored), c.shown) << c.stored;
  }
}

// A day is 1440 minutes: 2880 gives 2 with unit 1, while 1441 stays 1441 with unit 0. Zero counts
// as whole days.
TEST(BackupTexts, DelayIsShownInDaysWhenItIsWholeDays) {
  struct Case {
    int minutes, count, unit;
  } cases[] = {{2880, 2, 1}, {90, 90, 0}, {0, 0, 1}, {43200, 30, 1}, {1441, 1441, 0}};
  for (const Case& c : cases) {
    // No row expects -1, so an output that DelayInUnits leaves unset fails the comparison.
    int count = -1, unit = -1;
    DelayInUnits(c.minutes, count, unit);
    EXPECT_EQ(count, c.count) << c.minutes;
    EXPECT_EQ(unit, c.unit) << c.minutes;
  }
}

// An extension matches in all lower or all upper case, not mixed, and the text shown back is the
// lower-case one. Only the part after the last dot decides: a.tar.gz is unknown, giving -1 and an
// empty text.
TEST(SoftwareTexts, TypeFromTheExtensionIsExactAndShownBack) {
  struct Case {
    const char* file;
    int type;
    const char* shown;
  } cases[] = {{"router.BIN", 2, ".bin"}, {"router.bin", 2, ".bin"}, {"router.Bin", -1, ""}, {"notes.txt", 0, ".txt"},
               {"setup.EXE", 1, ".exe"},  {"router", -1, ""},        {"a.tar.gz", -1, ""}};
  for (const Case& c : cases) {
    const int type = SoftwareTypeFromExt(FileExtension(c.file));
    EXPECT_EQ(type, c.type) << c.file;
    EXPECT_EQ(SoftwareTypeText(type).toStdString(), c.shown) << c.file;
  }
}

}  // namespace
