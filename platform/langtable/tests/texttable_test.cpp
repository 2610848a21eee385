#include <gtest/gtest.h>

#include "platform/langtable/texttable.h"

using qarv::lang::ParsedTable;
using qarv::lang::parseTableText;
using qarv::lang::TextDomain;

TEST(TableFile, ReadsSectionsEscapesAndSortsById) {
  ParsedTable t;
  std::string error;
  ASSERT_TRUE(parseTableText("\xEF\xBB\xBF# comment\r\n\n[server]\n7\tRunning\r\n1\tA\\tB\\nC \\\\ D\n"
                             "[client]\n7\t\xE8\xBF\x90\xE8\xA1\x8C\n3\t\n",
                             t, error))
      << error;
  ASSERT_EQ(t.server.size(), 2u);
  EXPECT_EQ(t.server[0].id, 1u);
  EXPECT_EQ(t.server[0].text, "A\tB\nC \\ D");
  EXPECT_EQ(t.server[1].text, "Running");  // CR of a CRLF line is not part of the text
  ASSERT_EQ(t.client.size(), 2u);
  EXPECT_EQ(t.client[0].id, 3u);
  EXPECT_EQ(t.client[0].text, "");
  EXPECT_EQ(t.client[1].text, "\xE8\xBF\x90\xE8\xA1\x8C");
}

TEST(TableFile, SameIdInBothSectionsIsAllowed) {
  ParsedTable t;
  std::string error;
  EXPECT_TRUE(parseTableText("[server]\n5\tone\n[client]\n5\tother\n", t, error)) << error;
}

struct BadTable {
  const char* content;
  const char* message;
};

void PrintTo(const BadTable& c, std::ostream* os) { *os << c.message; }

class TableFileFaults : public ::testing::TestWithParam<BadTable> {};

TEST_P(TableFileFaults, AreRefusedWithTheirLine) {
  ParsedTable t;
  std::string error;
  EXPECT_FALSE(parseTableText(GetParam().content, t, error));
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TableFileFaults,
    ::testing::Values(BadTable{"[server]\n1 no tab\n", "line 2: no tab"},
                      BadTable{"[server]\nx1\ttext\n", "line 2: id is not a number"},
                      BadTable{"[server]\n123456\ttext\n", "line 2: id is not a number"},
                      BadTable{"[server]\n70000\ttext\n", "line 2: id above 65535"},
                      BadTable{"1\ttext\n", "line 1: text before the first"},
                      BadTable{"[other]\n", "line 1: unknown section"},
                      BadTable{"[server]\n1\ta\\q\n", "line 2: unknown escape"},
                      BadTable{"[server]\n1\tends\\\n", "line 2: backslash at end"},
                      BadTable{"[server]\n1\t\xC3\n", "line 2: text is not valid UTF-8"},
                      BadTable{"[server]\n1\t\xC0\xAF\n", "line 2: text is not valid UTF-8"},
                      BadTable{"[server]\n4\ta\n\n4\tb\n", "line 4: id 4 already given on line 2"}));

TEST(TableLookup, FindsByDomainAndIdAndReportsAbsence) {
  const qarv::lang::TextEntry server[] = {{1, "one"}, {5, "five"}, {900, "nine hundred"}};
  const qarv::lang::TextEntry client[] = {{5, "client five"}};
  qarv::lang::TextTable table{server, 3, client, 1};
  EXPECT_STREQ(findText(table, TextDomain::Server, 5), "five");
  EXPECT_STREQ(findText(table, TextDomain::Server, 900), "nine hundred");
  EXPECT_STREQ(findText(table, TextDomain::Client, 5), "client five");
  EXPECT_EQ(findText(table, TextDomain::Server, 4), nullptr);
  EXPECT_EQ(findText(table, TextDomain::Server, 901), nullptr);
  EXPECT_EQ(findText(table, TextDomain::Client, 1), nullptr);
  qarv::lang::TextTable empty{nullptr, 0, nullptr, 0};
  EXPECT_EQ(findText(empty, TextDomain::Client, 1), nullptr);
}
