// The operation-log SELECT texts: those the client builds are taken apart into their terms; every
// other text is refused.
#include <gtest/gtest.h>

#include "server/modules/admin/operlog_select.h"

namespace admin {
namespace {

// The refused cases below alter this column list or table name one piece at a time, so it has to
// stay a form that parseOperLogSelect accepts. Otherwise those cases would be refused for the
// wrong reason.
constexpr const char* kHead = "SELECT ID,OPERATOR,IPADDRESS,MODULEID,OPERTIME,OPERDESC,RESULT FROM t_operate_note202612";
constexpr const char* kTail = " ORDER BY OPERTIME DESC;";

// The condition lands directly between the table name and ORDER BY, so it must bring its own
// leading blank. An empty one gives the unfiltered SELECT.
std::string text(const std::string& where) { return kHead + where + kTail; }

TEST(OperLogSelect, TheClientsTextsGiveTheirTerms) {
  auto all = parseOperLogSelect(text(""));
  // ASSERT rather than EXPECT, because the lines after it dereference the result, which is empty
  // for a refused text.
  ASSERT_TRUE(all);
  EXPECT_EQ(all->table, "t_operate_note202612");
  EXPECT_FALSE(all->operatorName || all->timeFrom || all->address || all->module || all->result);

  auto byName = parseOperLogSelect(text(" WHERE OPERATOR='admin'"));
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->operatorName, "admin");

  // Every term at once, in the one order the parser takes: operator, time span, address, module,
  // result. After C++ unescaping the name reaches the parser as 'o''brien\\x', with two quotes and
  // two backslashes.
  auto full = parseOperLogSelect(text(
      " WHERE OPERATOR='o''brien\\\\x' AND (OPERTIME>=1764547200 AND OPERTIME<=1767225599)"
      " AND IPADDRESS='10.0.0.1' AND MODULEID=4 AND RESULT=0"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->operatorName, "o'brien\\x");  // doubled quote and backslash are one character each
  EXPECT_EQ(full->timeFrom, 1764547200);
  EXPECT_EQ(full->timeTo, 1767225599);
  EXPECT_EQ(full->address, "10.0.0.1");
  EXPECT_EQ(full->module, 4);
  // Zero is a real filter value here and has to stay distinct from a term that was left out.
  EXPECT_EQ(full->result, 0);

  // Terms may be left out; blanks and letter case of the keywords do not matter; the closing
  // semicolon may be missing.
  auto spaced = parseOperLogSelect(
      "select ID, OPERATOR, IPADDRESS, MODULEID, OPERTIME, OPERDESC, RESULT from t_operate_note202401\n"
      " where ( OPERTIME >= 0 and OPERTIME <= 5 ) and RESULT = 1 order by OPERTIME desc");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->table, "t_operate_note202401");
  EXPECT_EQ(spaced->result, 1);
  // RESULT directly follows the time span in this text, so skipping MODULEID leaves its field
  // empty without upsetting the terms after it.
  EXPECT_FALSE(spaced->module);
}

TEST(OperLogSelect, EveryOtherTextIsRefused) {
  // Near misses of the accepted form. They pin down that the text is matched to its very end, that
  // ORDER BY OPERTIME DESC is required though its semicolon is not, and that numbers must be
  // unquoted and in range.
  const std::string refused[] = {
      "",
      text(" WHERE OPERATOR='a' OR 1=1"),
      text(" WHERE OPERATOR='a'' OR ''1''=''1"),  // a single text, but followed by nothing valid
      text(" WHERE OPERATOR='a\\' OR 1=1 -- '"),   // a lone backslash
      text(" WHERE OPERATOR='unterminated"),
      text(" WHERE RESULT=1 AND OPERATOR='a'"),   // terms out of order
      text(" WHERE OPERATOR='a' AND OPERATOR='b'"),
      text(" WHERE OPERTIME>=1 AND OPERTIME<=2"),  // the span without its parentheses
      text(" WHERE IPADDRESS='10.0.0.256'"),
      text(" WHERE MODULEID='4'"),
      text(" WHERE MODULEID=99999999999"),
      text(" WHERE"),
      text("; DROP TABLE t_operator"),
      std::string(kHead) + " ORDER BY OPERTIME DESC; DELETE FROM t_operator;",
      std::string(kHead) + " ORDER BY ID DESC;",
      std::string(kHead) + ";",
      "SELECT * FROM t_operate_note202612 ORDER BY OPERTIME DESC;",
      "SELECT ID,OPERATOR,IPADDRESS,MODULEID,OPERTIME,OPERDESC,RESULT,FAILREASON FROM t_operate_note202612"
      " ORDER BY OPERTIME DESC;",
      "SELECT ID,OPERATOR,IPADDRESS,MODULEID,OPERTIME,OPERDESC,RESULT FROM t_operator ORDER BY OPERTIME DESC;",
      "SELECT ID,OPERATOR,IPADDRESS,MODULEID,OPERTIME,OPERDESC,RESULT FROM t_operate_note202613 ORDER BY OPERTIME DESC;",
      "SELECT ID,OPERATOR,IPADDRESS,MODULEID,OPERTIME,OPERDESC,RESULT FROM mysql.user ORDER BY OPERTIME DESC;",
      "SELECT ID,OPERATOR,IPADDRESS,MODULEID,OPERTIME,OPERDESC,RESULT FROM t_operate_note202612 UNION SELECT 1,2,3,4,5,"
      "6,7 ORDER BY OPERTIME DESC;",
      text(" WHERE OPERATOR=`a`"),
      text(" WHERE OPERATOR=\"a\""),
  };
  for (const std::string& t : refused) EXPECT_FALSE(parseOperLogSelect(t)) << t;
}

// The name must match as a whole and in lower case, unlike the SELECT's keywords: the prefix, then
// exactly six digits whose last two are a month from 01 to 12. So 202612 passes, while 202600,
// 202613 and the seven digits 2026121 fail.
TEST(OperLogSelect, MonthTableNames) {
  EXPECT_TRUE(isOperLogTableName("t_operate_note202612"));
  EXPECT_TRUE(isOperLogTableName("t_operate_note199901"));
  for (const char* bad : {"t_operate_note20261", "t_operate_note202600", "t_operate_note202613", "T_OPERATE_NOTE202612",
                          "t_operate_note2026121", "t_operate_note2026a2", "t_operator", ""})
    EXPECT_FALSE(isOperLogTableName(bad)) << bad;
}

}  // namespace
}  // namespace admin
