#include <gtest/gtest.h>

#include "server/modules/inventory/notes_condition.h"

namespace {

using inventory::NotesCondition;
using inventory::parseNotesCondition;

// The texts exactly as the operator's client builds them.
TEST(NotesCondition, AcceptsTheClientsTerms) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
    std::optional<int> type;
  } cases[] = {
      {"", std::nullopt, std::nullopt},
      {"name='router 1' and ", "router 1", std::nullopt},
      {"opertype=4 and ", std::nullopt, 4},
      {"name='A' and opertype=0 and ", "A", 0},
      {"name='O''B\\\\x' and opertype=1 and ", "O'B\\x", 1},
      {"name='x'' and opertype=3 and ' and ", "x' and opertype=3 and ", std::nullopt},
      {"name='''' and ", "'", std::nullopt},
      {"name='' and ", "", std::nullopt},
  };
  for (const Case& c : cases) {
    NotesCondition got;
    ASSERT_TRUE(parseNotesCondition(c.text, got)) << c.text;
    EXPECT_EQ(got.deviceName, c.name) << c.text;
    EXPECT_EQ(got.operationType, c.type) << c.text;
  }
}

TEST(NotesCondition, RefusesEverythingElse) {
  const char* cases[] = {
      "name='x'",                              // no " and "
      "name='x' and 1=1 and ",                 // another term
      "name='x' or 1=1 and ",                  // another operator
      "name='x'; DROP TABLE t_device and ",    // closing quote then text
      "name='x and ",                          // unterminated literal
      "name='a\\' and ",                       // single backslash escapes the quote
      "opertype=1 and name='x' and ",          // terms out of order
      "opertype= 1 and ",                      // not a number at once
      "opertype=-1 and ",                      // sign
      "opertype=1 or 1=1 and ",
      "opertype=99999999999 and ",             // overflow
      "NAME='x' and ",                         // another spelling
      " and ",                                 // an empty term
      "name='x' and name='y' and ",            // the name twice
      "opertype=1 and opertype=2 and ",
  };
  for (const char* text : cases) {
    NotesCondition got;
    EXPECT_FALSE(parseNotesCondition(text, got)) << text;
  }
}

}  // namespace
