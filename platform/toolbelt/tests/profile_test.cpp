/*
 * Checks the Windows-style profile calls on ini files: reading texts, numbers and name lists, and
 * writing or removing keys. Each test starts from a fresh login.ini with CRLF line ends, and
 * compares the returned counts as well as the buffers, since callers learn from the count how much
 * was copied. The write tests compare the whole file afterwards, so any change to untouched lines
 * shows.
 */
#include "platform/toolbelt/profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/toolbelt/ini.h"
#include "testfiles.h"

using toolbelt_test::readFile;
using toolbelt_test::TempFolder;
using toolbelt_test::writeFile;

namespace {

class Profile : public ::testing::Test {
 protected:
  TempFolder dir{"profile"};
  std::string path = dir.file("login.ini");
  void SetUp() override {
    writeFile(path,
              "[SrvAmount]\r\nCount=2\r\n\r\n[Server1]\r\nName=lab\r\nIP=10.0.0.5\r\nPort=3030\r\n"
              "[Server2]\r\nName=far\r\nIP=192.168.100.200\r\nPort=x\r\n");
  }
  // Reads into a buffer that has eight more bytes than the call is told of; the '#' filling must
  // survive there, or the call wrote too far. The returned string has the full size with its
  // zeros, so text callers go through c_str() while the list tests compare the raw bytes.
  std::string get(const char* section, const char* key, const char* def, unsigned size, unsigned* result = nullptr) {
    std::string buf(size + 8, '#');
    unsigned r = GetPrivateProfileStringA(section, key, def, buf.data(), size, path.c_str());
    if (result) *result = r;
    EXPECT_EQ(buf.substr(size), std::string(8, '#')) << "wrote past the buffer";
    return buf.substr(0, size);
  }
};

TEST_F(Profile, ReadsValueWithWindowsCount) {
  unsigned n;
  std::string buf = get("Server1", "IP", "", 50, &n);
  EXPECT_STREQ(buf.c_str(), "10.0.0.5");
  EXPECT_EQ(n, 8u);
}

// Ten bytes hold nine characters and the terminator, so the address is cut to "192.168.1" and the
// count is 9, not the full length of 15.
TEST_F(Profile, CutsToBufferAndCountsWhatWasCopied) {
  unsigned n;
  std::string buf = get("Server2", "IP", "", 10, &n);
  EXPECT_STREQ(buf.c_str(), "192.168.1");
  EXPECT_EQ(n, 9u);
}

TEST_F(Profile, DefaultForMissingKeyOrFileWithTrailingBlanksDropped) {
  unsigned n;
  EXPECT_STREQ(get("Server3", "IP", "none  ", 50, &n).c_str(), "none");
  EXPECT_EQ(n, 4u);
  EXPECT_STREQ(get("Server1", "Missing", nullptr, 50, &n).c_str(), "");
  EXPECT_EQ(n, 0u);
  char buf[20];
  EXPECT_EQ(GetPrivateProfileStringA("A", "k", "dflt", buf, sizeof buf, dir.file("absent.ini").c_str()), 4u);
  EXPECT_STREQ(buf, "dflt");
  // With no buffer or no room there is nothing to copy, not even the default, and the count is 0.
  EXPECT_EQ(GetPrivateProfileStringA("A", "k", "dflt", nullptr, 10, path.c_str()), 0u);
  EXPECT_EQ(GetPrivateProfileStringA("A", "k", "dflt", buf, 0, path.c_str()), 0u);
}

// A null section lists the sections and a null key lists the keys, each name ended by a zero and
// the list by one more. The count leaves out that last zero: 10 + 8 + 8 = 26 for the sections, 5 +
// 3 + 5 = 13 for the keys.
TEST_F(Profile, ListsSectionAndKeyNames) {
  unsigned n;
  std::string sections = get(nullptr, nullptr, "", 100, &n);
  const std::string expected("SrvAmount\0Server1\0Server2\0\0", 27);
  EXPECT_EQ(sections.substr(0, 27), expected);
  EXPECT_EQ(n, 26u);
  std::string keys = get("server1", nullptr, "", 100, &n);
  EXPECT_EQ(keys.substr(0, 14), std::string("Name\0IP\0Port\0\0", 14));
  EXPECT_EQ(n, 13u);
  // A list that does not fit returns the size less two, here 10: "SrvAmount" with its zero, then
  // the two zeros that end a cut list.
  std::string cut = get(nullptr, nullptr, "", 12, &n);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(cut, std::string("SrvAmount\0\0\0", 12));
}

// The default 7 stands in for a missing key or file alone. A key that is present but empty or not
// a number gives 0, a negative one gives 0 too, and "12abc" gives the digits in front.
TEST_F(Profile, IntWithWindowsRules) {
  writeFile(path, "[A]\nn=42\nneg=-5\nlead=12abc\ntext=abc\nempty=\n");
  struct {
    const char* key;
    unsigned expected;
  } cases[] = {{"n", 42}, {"neg", 0}, {"lead", 12}, {"text", 0}, {"empty", 0}, {"missing", 7}};
  for (const auto& c : cases) EXPECT_EQ(GetPrivateProfileIntA("A", c.key, 7, path.c_str()), c.expected) << c.key;
  EXPECT_EQ(GetPrivateProfileIntA("A", "n", 7, dir.file("absent.ini").c_str()), 7u);
}

TEST_F(Profile, WriteChangesOneKeyAndKeepsTheRest) {
  ASSERT_NE(WritePrivateProfileStringA("Server1", "Port", "4040", path.c_str()), 0);
  EXPECT_EQ(readFile(path),
            "[SrvAmount]\r\nCount=2\r\n\r\n[Server1]\r\nName=lab\r\nIP=10.0.0.5\r\nPort=4040\r\n"
            "[Server2]\r\nName=far\r\nIP=192.168.100.200\r\nPort=x\r\n");
}

// A null value removes the key, and a null key removes the section with all it holds. Removing
// something that is not there counts as success.
TEST_F(Profile, WriteRemovesKeyOrSection) {
  ASSERT_NE(WritePrivateProfileStringA("Server1", "IP", nullptr, path.c_str()), 0);
  ASSERT_NE(WritePrivateProfileStringA("Server2", nullptr, nullptr, path.c_str()), 0);
  EXPECT_EQ(readFile(path), "[SrvAmount]\r\nCount=2\r\n\r\n[Server1]\r\nName=lab\r\nPort=3030\r\n");
  EXPECT_NE(WritePrivateProfileStringA("Nothing", "x", nullptr, path.c_str()), 0);
}

TEST_F(Profile, WriteRefusesWhatTheFileCannotCarry) {
  std::string before = readFile(path);
  EXPECT_EQ(WritePrivateProfileStringA(nullptr, "k", "v", path.c_str()), 0);
  EXPECT_EQ(WritePrivateProfileStringA("A", "k", "v", nullptr), 0);
  // Written as it stands, the line break would start a new section [B] when the file is next read,
  // so the value is refused.
  EXPECT_EQ(WritePrivateProfileStringA("A", "k", "v\n[B]", path.c_str()), 0);
  EXPECT_EQ(WritePrivateProfileStringA("A", "k", "v", dir.path().c_str()), 0);  // a folder
  EXPECT_EQ(WritePrivateProfileStringA("A", "k", "v", dir.file("no/such/folder.ini").c_str()), 0);
  EXPECT_EQ(readFile(path), before);
}

// The client's search history: counters in 10-byte buffers, texts in 50-byte ones.
TEST_F(Profile, SearchHistoryFileFromScratch) {
  std::string record = dir.file("record.ini");
  // The 61 characters exceed the 50-byte buffer: the read gives 49 of them, while the file keeps
  // the whole text.
  const std::string longCondition = std::string(60, 'k') + "*";
  ASSERT_NE(WritePrivateProfileStringA("Amount", "Count", "1", record.c_str()), 0);
  ASSERT_NE(WritePrivateProfileStringA("Record1", "condition", longCondition.c_str(), record.c_str()), 0);
  char count[10], text[50];
  GetPrivateProfileStringA("Amount", "Count", "", count, sizeof count, record.c_str());
  EXPECT_EQ(atoi(count), 1);
  EXPECT_EQ(GetPrivateProfileStringA("Record1", "condition", "", text, sizeof text, record.c_str()), 49u);
  EXPECT_EQ(std::string(text), longCondition.substr(0, 49));
  GetPrivateProfileStringA("Recent", "Current", "", count, sizeof count, record.c_str());
  EXPECT_STREQ(count, "");
  EXPECT_EQ(readFile(record), "[Amount]\nCount=1\n\n[Record1]\ncondition=" + longCondition + "\n");
}

TEST_F(Profile, SameFileThroughHandleAndProfileCalls) {
  ini_t ini = ini_open(path.c_str());
  ASSERT_NE(ini, nullptr);
  ini_set_string_value(ini, "Server1", "Name", "renamed");
  // Saving has to come before the profile call, which opens the file by its path and does not see
  // changes held in the handle. The lookup that follows also ignores the case of section and key.
  ASSERT_EQ(ini_save(ini), 1);
  ini_close(ini);
  char name[50];
  GetPrivateProfileStringA("SERVER1", "name", "", name, sizeof name, path.c_str());
  EXPECT_STREQ(name, "renamed");
  WritePrivateProfileStringA("LoginAmount", "Count", "3", path.c_str());
  ini = ini_open(path.c_str());
  EXPECT_EQ(ini_get_int_value(ini, "LoginAmount", "Count", 0), 3);
  ini_close(ini);
}

}  // namespace
