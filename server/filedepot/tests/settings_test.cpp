// [FILE] of systemParam.ini as the depot reads and writes it, and the local-path rules.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/filedepot/depothandlers.h"
#include "server/filedepot/depotpaths.h"
#include "server/filedepot/depotsettings.h"
#include "server/filedepot/tests/depottree.h"
#include "tests/support/testenv.h"

namespace fs = std::filesystem;
using namespace filedepot;

namespace {

struct TempFile {
  std::string dir = qarv::test::makeTempDir("depotsettings");
  std::string path = dir + "/systemParam.ini";
  explicit TempFile(const std::string& text) { depottest::writeFile(path, text); }
  ~TempFile() { fs::remove_all(dir); }
};

}  // namespace

TEST(Settings, MissingKeysGiveTheDefaults) {
  TempFile f("[FILE]\nServerStatus=1\n");
  DepotSettings s;
  s.port = 1;
  ASSERT_TRUE(readDepotSettings(f.path, &s));
  EXPECT_EQ(s.family, 1);
  EXPECT_EQ(s.listenAddress, "0.0.0.0");
  EXPECT_EQ(s.port, 9090);
  EXPECT_EQ(s.maxConnections, 100);
  EXPECT_EQ(s.timeoutSeconds, 5);
  EXPECT_EQ(s.authMode, 0);
  EXPECT_FALSE(s.credentialsRead);
  EXPECT_EQ(s.fileDir, "../httproot");
  EXPECT_EQ(s.maxUploadSize, kDefaultMaxUploadSize);
}

TEST(Settings, ValuesAsWritten) {
  struct Case {
    const char* lines;
    int family;
    std::uint64_t maxUpload;
    const char* user;
    const char* password;
  };
  for (const Case& c : {
           Case{"ListenAF=TCPIPv6\nAuthMode=1\nAuthUsername=u\nAuthPassword=QmFja3Vw\nMaxUploadSize=1000", 2, 1000,
                "u", "Backup"},
           Case{"ListenAF=tcpipv6\nAuthMode=2\nMaxUploadSize=8589934592", 1, 8589934592ull, "admin", "BNpb"},
           Case{"ListenAF=TCPIPv6x\nAuthMode=1\nAuthPassword=\nMaxUploadSize=12a", 1, kDefaultMaxUploadSize, "admin",
                ""},
           Case{"AuthMode=1\nMaxUploadSize=0", 1, kDefaultMaxUploadSize, "admin", "BNpb"},
           Case{"AuthMode=1\nMaxUploadSize=-5", 1, kDefaultMaxUploadSize, "admin", "BNpb"},
       }) {
    SCOPED_TRACE(c.lines);
    TempFile f(std::string("[FILE]\n") + c.lines + "\n");
    DepotSettings s;
    ASSERT_TRUE(readDepotSettings(f.path, &s));
    EXPECT_EQ(s.family, c.family);
    EXPECT_EQ(s.maxUploadSize, c.maxUpload);
    EXPECT_EQ(s.user, c.user);
    EXPECT_EQ(s.password, c.password);
  }
}

TEST(Settings, AnUnreadableFileReadsNothing) {
  DepotSettings s;
  s.port = 1234;
  EXPECT_FALSE(readDepotSettings("/nonexistent/systemParam.ini", &s));
  EXPECT_EQ(s.port, 1234);
}

TEST(Settings, TheWriterKeepsServerIPAndRefusesAnOverlongPassword) {
  TempFile f("[FILE]\nServerIP=192.0.2.10\nServerPort=9090\nAuthMode=0\n");
  DepotSettingsToWrite w;
  w.portValid = false;
  w.authMode = 1;
  w.user = "cpe";
  w.password = std::string(58, 'p');
  w.fileDir = "../files";
  EXPECT_FALSE(writeDepotSettings(f.path, w));
  EXPECT_EQ(depottest::readFile(f.path), "[FILE]\nServerIP=192.0.2.10\nServerPort=9090\nAuthMode=0\n");

  w.password = "short";
  ASSERT_TRUE(writeDepotSettings(f.path, w));
  ini_t ini = ini_open(f.path.c_str());
  EXPECT_STREQ(ini_get_string_value(ini, "FILE", "ServerIP", ""), "192.0.2.10");
  EXPECT_STREQ(ini_get_string_value(ini, "FILE", "ServerPort", ""), "9090");  // port box held no number
  EXPECT_STREQ(ini_get_password_value(ini, "FILE", "AuthPassword", ""), "short");
  EXPECT_STREQ(ini_get_string_value(ini, "FILE", "FileDir", ""), "../files");
  ini_close(ini);
}

TEST(LocalPath, RequestPathsThatCouldLeaveTheFolderAreRefused) {
  struct Case {
    std::string path;
    bool ok;
  };
  for (const Case& c : {Case{"/download/fw.bin", true}, Case{"/download/a..b/..c", true},
                        Case{"/download/../x", false}, Case{"/download/..", false}, Case{"/../x", false},
                        Case{"/download/a\\b", false}, Case{"/download/c:x", false}, Case{"download/x", false},
                        Case{"/download/" + std::string(234, 'a'), true},
                        Case{"/download/" + std::string(235, 'a'), false}}) {
    std::string local;
    EXPECT_EQ(localPathFor("../httproot", c.path, &local), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(local, "../httproot" + c.path);
    }
  }
}

// RFC 6266: the base name as a quoted ASCII text, and a name that had to change for it whole in
// filename*= as percent-encoded UTF-8; no ';' behind the last parameter.
TEST(ContentDisposition, CarriesTheBaseNameOnly) {
  struct Case {
    std::string path, value;
  } cases[] = {
      {"/srv/httproot/download/fw.bin", "attachment; filename=\"fw.bin\""},
      {"/srv/a\"b\\c", "attachment; filename=\"c\""},
      {"/srv/say \"hi\".txt", "attachment; filename=\"say _hi_.txt\"; filename*=UTF-8''say%20%22hi%22.txt"},
      {"/srv/fw 2.bin", "attachment; filename=\"fw 2.bin\""},
      {"/srv/r\xC3\xA9seau.cfg", "attachment; filename=\"r_seau.cfg\"; filename*=UTF-8''r%C3%A9seau.cfg"},
      {"/srv/\xE5\x9B\xBA\xE4\xBB\xB6.bin",
       "attachment; filename=\"__.bin\"; filename*=UTF-8''%E5%9B%BA%E4%BB%B6.bin"},
      {"/srv/tab\there", "attachment; filename=\"tab_here\"; filename*=UTF-8''tab%09here"},
      // Bytes that are no UTF-8 cannot be told as UTF-8: the ASCII form alone.
      {"/srv/caf\xE9.bin", "attachment; filename=\"caf_.bin\""},
  };
  for (const Case& c : cases) EXPECT_EQ(contentDisposition(c.path), c.value) << c.path;
}
