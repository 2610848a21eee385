// The shipped text tables: complete in both languages, and every text that the programs use as
// a format takes the arguments the programs pass.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/langtable/conversions.h"
#include "platform/langtable/texttable.h"

namespace {

qarv::lang::ParsedTable load(const std::string& name) {
  std::ifstream in(std::string(LANGUAGE_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  qarv::lang::ParsedTable t;
  std::string error;
  EXPECT_TRUE(qarv::lang::parseTableText(s.str(), t, error)) << name << ": " << error;
  return t;
}

std::map<std::uint32_t, std::string> byId(const std::vector<qarv::lang::ParsedEntry>& list) {
  std::map<std::uint32_t, std::string> m;
  for (const auto& e : list) m[e.id] = e.text;
  return m;
}

class ShippedTables : public ::testing::Test {
 protected:
  void SetUp() override {
    auto en = load("english.txt");
    auto zh = load("chinese.txt");
    enServer = byId(en.server);
    enClient = byId(en.client);
    zhServer = byId(zh.server);
    zhClient = byId(zh.client);
  }
  std::map<std::uint32_t, std::string> enServer, enClient, zhServer, zhClient;
};

std::vector<std::uint32_t> serverIds() {
  std::vector<std::uint32_t> ids = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 13, 14, 15, 702};
  for (std::uint32_t i = 501; i <= 534; ++i)
    if (i != 527 && i != 528) ids.push_back(i);
  for (std::uint32_t i = 802; i <= 847; ++i)
    if (i != 816) ids.push_back(i);
  for (std::uint32_t i = 951; i <= 970; ++i) ids.push_back(i);
  for (std::uint32_t i = 1002; i <= 1013; ++i) ids.push_back(i);
  for (std::uint32_t i = 1202; i <= 1210; ++i) ids.push_back(i);
  for (std::uint32_t i : {1401, 1402, 1403, 1406, 1407, 1408, 1409, 1410, 1411}) ids.push_back(i);
  for (std::uint32_t i = 1501; i <= 1508; ++i) ids.push_back(i);
  return ids;
}

}  // namespace

TEST_F(ShippedTables, BothLanguagesHoldTheSameIds) {
  auto keys = [](const std::map<std::uint32_t, std::string>& m) {
    std::vector<std::uint32_t> k;
    for (const auto& [id, text] : m) k.push_back(id);
    return k;
  };
  EXPECT_EQ(keys(enServer), keys(zhServer));
  EXPECT_EQ(keys(enClient), keys(zhClient));
}

TEST_F(ShippedTables, EveryServerTextIsWrittenInBothLanguages) {
  for (std::uint32_t id : serverIds()) {
    EXPECT_FALSE(enServer[id].empty()) << "English server text " << id;
    EXPECT_FALSE(zhServer[id].empty()) << "Chinese server text " << id;
  }
}

TEST_F(ShippedTables, TranslationsTakeTheEnglishArguments) {
  for (const auto* pair : {&enServer, &enClient}) {
    const auto& zh = pair == &enServer ? zhServer : zhClient;
    for (const auto& [id, text] : *pair) {
      std::vector<qarv::lang::ArgKind> a, b;
      bool okA = qarv::lang::printfArguments(text, a);
      bool okB = qarv::lang::printfArguments(zh.at(id), b);
      EXPECT_TRUE(okA == okB && a == b) << id;
    }
  }
}

struct FormatText {
  qarv::lang::TextDomain domain;
  std::uint32_t id;
  const char* arguments;  // what the calling code passes
};

void PrintTo(const FormatText& c, std::ostream* os) { *os << c.id; }

class FormatTexts : public ::testing::TestWithParam<FormatText> {};

TEST_P(FormatTexts, TakeTheArgumentsTheCallersPass) {
  const auto& c = GetParam();
  for (const char* file : {"english.txt", "chinese.txt"}) {
    auto t = load(file);
    auto m = byId(c.domain == qarv::lang::TextDomain::Server ? t.server : t.client);
    ASSERT_TRUE(m.count(c.id)) << file << " " << c.id;
    EXPECT_TRUE(qarv::lang::sameArguments(m[c.id], c.arguments)) << file << " " << c.id;
  }
}

using qarv::lang::TextDomain;
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTexts,
    ::testing::Values(FormatText{TextDomain::Server, 13, "%s%s"},
                      FormatText{TextDomain::Server, 14, "%d%d%d%d"},
                      FormatText{TextDomain::Server, 1004, "%d%d%d%d%d"},
                      FormatText{TextDomain::Server, 1204, "%d%d%d%d%d"},
                      FormatText{TextDomain::Server, 1012, "%s"},
                      FormatText{TextDomain::Server, 502, ""},
                      // Operation-log texts: one "%s" per stored name.
                      FormatText{TextDomain::Client, 60201, "%s"},
                      FormatText{TextDomain::Client, 60204, "%s"},
                      FormatText{TextDomain::Client, 62007, "%s"},
                      FormatText{TextDomain::Client, 60208, "%s%s"},
                      FormatText{TextDomain::Client, 60211, "%s%s"},
                      FormatText{TextDomain::Client, 60226, "%s%s"},
                      FormatText{TextDomain::Client, 60229, "%s%s"},
                      FormatText{TextDomain::Client, 60245, "%s%s"},
                      FormatText{TextDomain::Client, 60241, "%s"},
                      FormatText{TextDomain::Client, 60250, "%s"},
                      FormatText{TextDomain::Client, 60268, "%s"},
                      FormatText{TextDomain::Client, 60501, "%s%s"},  // device, item
                      FormatText{TextDomain::Client, 60508, "%s%s"},
                      FormatText{TextDomain::Client, 55144, "%s%s%s%s"},  // a chart's device title
                      FormatText{TextDomain::Server, 971, "%s%s%s%s"},    // a value the console keeps
                      FormatText{TextDomain::Client, 60601, "%s"},
                      FormatText{TextDomain::Client, 65003, ""},
                      FormatText{TextDomain::Client, 65006, "%s"},
                      FormatText{TextDomain::Client, 65007, "%s"},
                      FormatText{TextDomain::Client, 65009, ""},
                      // A refused CPE's row: its reason, and the count a coalesced row stands for.
                      FormatText{TextDomain::Client, 63470, ""},
                      FormatText{TextDomain::Client, 63471, ""},
                      FormatText{TextDomain::Client, 63472, ""},
                      FormatText{TextDomain::Client, 63473, "%s"},
                      FormatText{TextDomain::Client, 63474, "%s"},
                      FormatText{TextDomain::Client, 63475, "%s"},
                      FormatText{TextDomain::Client, 63476, "%s"},
                      FormatText{TextDomain::Client, 63477, ""},
                      FormatText{TextDomain::Client, 63478, "%s%s"},
                      FormatText{TextDomain::Client, 63479, ""},
                      FormatText{TextDomain::Client, 63480, "%s%s"},
                      FormatText{TextDomain::Client, 63481, "%s%s"},
                      FormatText{TextDomain::Client, 63482, "%s%s"},
                      FormatText{TextDomain::Client, 63483, "%s%s"},
                      FormatText{TextDomain::Client, 63484, "%s%s"},
                      FormatText{TextDomain::Client, 63485, "%s%s"},
                      FormatText{TextDomain::Client, 65050, ""},
                      FormatText{TextDomain::Client, 65051, ""},
                      FormatText{TextDomain::Client, 65052, "%s"},
                      // A device's user set or changed by a proof; a deleted user's devices; new
                      // devices beyond the bound of one address.
                      FormatText{TextDomain::Client, 63486, "%s%s"},
                      FormatText{TextDomain::Client, 63487, "%s%s%s"},
                      FormatText{TextDomain::Client, 60021, "%s%s"},
                      FormatText{TextDomain::Client, 63488, "%s"},
                      FormatText{TextDomain::Client, 63493, "%s%s%s%s"},
                      FormatText{TextDomain::Client, 63491, "%s"},
                      FormatText{TextDomain::Client, 63492, "%s%s"},
                      FormatText{TextDomain::Client, 65053, ""},
                      FormatText{TextDomain::Client, 65054, "%s%s%s"},
                      FormatText{TextDomain::Client, 65070, "%s%s%s"}));

TEST_F(ShippedTables, ConsoleCaptionDiffersFromTheFormDefault) {
  // A console without its language library keeps the caption "XELT Server"; children that have
  // their library must not find it.
  EXPECT_NE(enServer[502], "XELT Server");
  EXPECT_NE(zhServer[502], "XELT Server");
  EXPECT_NE(enServer[502], zhServer[502]);
}
