// What the admin plug-in makes of texts without a hub: password encodings, stored log texts, typed
// addresses and numbers.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <list>

#include "plugins/host/langtext.h"
#include "plugins/host/password_encoding.h"
#include "platform/toolbelt/encrypt.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/tests/qtapp.h"
#include "plugins/admin/operlog_texts.h"
#include "plugins/common/edit_checks.h"
#include "plugins/common/text_split.h"

using namespace qarv::admin;

namespace {

// The range message needs widgets, never a display.
const bool kOffscreen = [] { return setenv("QT_QPA_PLATFORM", "offscreen", 0) == 0; }();

std::string T(unsigned id) { return LoadLangString(id); }

TEST(AdminTexts, PasswordsAreEncodedAsTheModuleStoresThem) {
  char keyed[64] = {};
  encrypt("123456", 6, 1234, keyed, sizeof keyed);
  char defaultKeyed[64] = {};
  encrypt("123456", 6, TOOLBELT_DEFAULT_PASSWORD_KEY, defaultKeyed, sizeof defaultKeyed);
  struct Case {
    int algorithm;
    std::string password, keyText, expected;
  } cases[] = {
      {2, "123456", "", "E10ADC3949BA59ABBE56E057F20F883E"},
      {1, "123456", "", "MTIzNDU2"},
      {7, "x", "", ""},
      {-1, "123456", "", ""},
      {0, "123456", "1234", keyed},  // the login's key, not a fixed one
      {0, "123456", "", defaultKeyed},
      {0, "123456", "not-a-key", defaultKeyed},
      {1, std::string(20, 'p'), "", "cHBwcHBwcHBwcHBwcHBwcHBwcHA="},
  };
  for (const Case& c : cases)
    EXPECT_EQ(encodePassword(c.algorithm, c.password, c.keyText), c.expected) << c.algorithm << " " << c.password;
  EXPECT_NE(std::string(keyed), std::string(defaultKeyed));
}

TEST(AdminTexts, StoredLogTextsFillOnlyTheirPlacesAsPlainText) {
  struct Case {
    const char* stored;
    std::string expected;
  } cases[] = {
      {"60202;obj", T(60202).replace(T(60202).find("%s"), 2, "obj")},
      {"60202;obj;", T(60202).replace(T(60202).find("%s"), 2, "obj")},
      {"60051;36004,36005,;", T(60051) + T(36004) + " " + T(36005)},
      {"60051;36601,36603,;", T(60051) + T(36601) + " " + T(36603)},
      {"60051;36601,36603;", T(60051) + T(36601)},  // an id without its "," is not used
      {"60051;;", T(60051)},
      {"60061;38035,63564,;", T(60061) + " " + T(38035) + ", " + T(63564)},
      {"65003", T(65003)},
      {"65003;surplus;args;", T(65003)},  // no place, the text unchanged
      // A refusal names the rights as the rights tree does; an id the catalogue lacks stays an id.
      {"65032;ModifyDevice;DEV_DETAIL_MOD;",
       "Request ModifyDevice refused: the operator does not hold the right \"Device > Detail > Modify\" for it."},
      {"65033;ModifyDevice;DEV_DETAIL_MOD NO_SUCH;4;",
       "Request ModifyDevice refused: the operator does not hold the right \"Device > Detail > Modify / NO_SUCH\" for it "
       "(4 such refusals from this address since the last record)."},
      {"60202;%d%n%s;", T(60202).replace(T(60202).find("%s"), 2, "%d%n%s")},  // an argument is never a format
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(formatOperLogRow(c.stored), c.expected) << c.stored;
  ASSERT_NE(T(65003).find_first_not_of(' '), std::string::npos);
  ASSERT_NE(T(60202).find("%s"), std::string::npos);
  // Two places and four arguments: the first two are used.
  const std::string two = T(60210);
  ASSERT_EQ(std::count(two.begin(), two.end(), '%'), 2);
  std::string expected = two;
  expected.replace(expected.find("%s"), 2, "task-a");
  expected.replace(expected.find("%s"), 2, "dev 1");
  EXPECT_EQ(formatOperLogRow("60210;task-a;dev 1;third;fourth;"), expected);

  // A monitor item is named by its text ("@" and the id), in the reader's language; only "@" and
  // digits count as one ("#7" is a record the log found no more).
  struct Named {
    const char* stored;
    std::string device, item;
  } named[] = {
      {"60501;00AABB-SN1;@55104;", "00AABB-SN1", T(55104)},
      {"60505;#7;@55117;", "#7", T(55117)},
      {"60501;@;@5510x;", "@", "@5510x"},
      {"60501;00AABB-SN1;@1234567;", "00AABB-SN1", "@1234567"},
  };
  for (const Named& n : named) {
    std::string filled = T(static_cast<unsigned>(std::stoi(n.stored)));
    filled.replace(filled.find("%s"), 2, n.device);
    filled.replace(filled.find("%s"), 2, n.item);
    EXPECT_EQ(formatOperLogRow(n.stored), filled) << n.stored;
  }
  ASSERT_FALSE(T(55104).empty());

  // A word after a number takes its form for that number: one address, two addresses.
  struct Counted {
    const char* stored;
    const char* said;
  } counted[] = {
      {"63480;1;1;", "(1 such refusal from 1 address since"},
      {"63480;7;1;", "(7 such refusals from 1 address since"},
      {"63480;7;3;", "(7 such refusals from 3 addresses since"},
      {"63480;1;", "(1 such refusal from  addresses since"},  // a place without its argument
  };
  for (const Counted& c : counted) {
    const std::string row = formatOperLogRow(c.stored);
    EXPECT_NE(row.find(c.said), std::string::npos) << row;
    EXPECT_EQ(row.find('{'), std::string::npos) << row;
  }
}

TEST(AdminTexts, MonthTablesAreNamedByTheUtcMonth) {
  // 2026-02-28 20:00 UTC is already March in UTC+8.
  EXPECT_EQ(operLogTableNameFor(1772308800), "t_operate_note202602");
  EXPECT_EQ(operLogTableNameFor(1772323199), "t_operate_note202602");
  EXPECT_EQ(operLogTableNameFor(1772323200), "t_operate_note202603");
}

TEST(AdminTexts, AddressesAreDottedIpv4) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"1.2.3.4", true},  {"010.001.000.255", true}, {"0.0.0.0", true}, {" 1.2.3.4", false},
      {"1.2.3", false},   {"1.2.3.4.5", false},      {"1.2.3.256", false}, {"1..3.4", false},
      {"1.2.3.4.", false}, {"1234.1.1.1", false},    {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidIpAddress(c.text), c.valid) << c.text;
}

TEST(AdminTexts, SplittingKeepsOnlyPiecesFollowedByTheDelimiter) {
  struct Case {
    const char* text;
    const char* delimiter;
    std::list<std::string> pieces;
  } cases[] = {
      {"a;b;", ";", {"a", "b"}}, {"a;;b", ";", {"a", ""}}, {"abc", ";", {}}, {"", ";", {}}, {"a;", "", {}},
      {"1%s2%s", "%s", {"1", "2"}},
  };
  for (const Case& c : cases) {
    std::list<std::string> out{"kept"};
    splitString(c.text, out, c.delimiter);
    out.pop_front();
    EXPECT_EQ(out, c.pieces) << c.text;
  }
}

TEST(AdminTexts, RangeChecksReadTheLeadingNumber) {
  vcltest::app();
  std::vector<QString> boxes;
  auto old = vcl::SetMessageBoxHook([&](const vcl::MessageBoxCall& call) {
    boxes.push_back(call.text);
    return vcl::IDOK;
  });
  struct Case {
    const char* text;
    bool outside;
  } cases[] = {{"1", false}, {"1800", false}, {"0", true}, {"abc", true}, {"12ab", false}, {" +5", false},
               {"-3", true}, {"1801", true}, {"99999999999999999999", true}};
  QLineEdit edit;
  for (const Case& c : cases) {
    boxes.clear();
    edit.setText(c.text);
    EXPECT_EQ(checkEditRange(1, 1800, &edit), c.outside) << c.text;
    EXPECT_EQ(boxes.size(), c.outside ? 1u : 0u) << c.text;
  }
  edit.setText("0");
  boxes.clear();
  checkEditRange(1, 1800, &edit);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].toStdString(), LoadLangFormat(17, "%s%s", "1", "1800"));
  EXPECT_NE(boxes[0].toStdString().find("1800"), std::string::npos);
  vcl::SetMessageBoxHook(old);
}

}  // namespace
