// server.ini and systemParam.ini as the console reads them, and the round trip of the stored
// password form through the Configuration page's writers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "consoletest.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/console/Mainfrm.h"
#include "server/console/serversettings.h"

using namespace consoletest;

TEST(ConsoleSettings, MissingKeysGiveTheirDefaultsAndOldPasswordsAreRead) {
  ConsoleTree tree;
  std::filesystem::path ini = tree.conf("server.ini");
  {
    std::ofstream out(ini);
    out << "[MAIN]\nAutoStart=1\n[CORE]\nListenAF=tcpipv6\nDataBasePWD=c2VjcmV0MQ==\n[CWMPD]\nListenAF=TCPIPv6\n"
           "SSLCertPassword=\n";
  }
  ServerSettings s;
  int language = 2052;
  ASSERT_TRUE(ReadServerIni(ini, s, language));
  EXPECT_EQ(language, 1033);
  EXPECT_EQ(s.AutoStart, 1);
  EXPECT_EQ(s.LogDirName, "log1");
  EXPECT_EQ(s.CoreListenAF, 1);  // only the exact spelling means IPv6
  EXPECT_EQ(s.CwmpdListenAF, 2);
  EXPECT_EQ(s.CwmpdMaxConnection, 100);
  EXPECT_EQ(s.CoreListenPort, 3030);
  EXPECT_EQ(s.DataBasePort, 3539);
  EXPECT_EQ(s.SSLCertPassword, "");
  EXPECT_EQ(s.DataBasePWD, "secret1") << "the older form is Base64 of the plain password";
  EXPECT_EQ(s.ConnRequestPassword, "") << "no password is built into the console";
  for (int level : s.LogLevels) EXPECT_EQ(level, 7);
}

TEST(ConsoleSettings, UnreadableFilesSetNothing) {
  ConsoleTree tree;
  ServerSettings s;
  s.CoreListenPort = 1;
  s.FileServerStatus = 9;
  int language = 2052;
  EXPECT_FALSE(ReadServerIni(tree.root + "/conf/none.ini", s, language));
  EXPECT_FALSE(ReadFileSection(tree.root + "/conf/none.ini", s));
  EXPECT_EQ(language, 2052);
  EXPECT_EQ(s.CoreListenPort, 1);
  EXPECT_EQ(s.FileServerStatus, 9);
}

TEST(ConsoleSettings, FileSectionIsHeldAsReadWithServerStatusDefaultingToOne) {
  ConsoleTree tree;
  {
    std::ofstream out(tree.conf("systemParam.ini"));
    out << "[FILE]\nServerPort=9191\nAuthPassword=Qk5wYg==\n";
  }
  ServerSettings s;
  ASSERT_TRUE(ReadFileSection(tree.conf("systemParam.ini"), s));
  EXPECT_EQ(s.FileServerStatus, 1);
  EXPECT_EQ(s.FileServerPort, 9191);
  EXPECT_EQ(s.FileAuthPassword, "Qk5wYg==");  // kept stored, the console does not use it
  EXPECT_EQ(s.FileAuthUsername, "admin");  // a missing key is the depot's own default
}

TEST(ConsoleSettings, WrittenPasswordsAreProtectedAndReadBackPlain) {
  ConsoleTree tree;
  ServerSettings s;
  int language = 0;
  ASSERT_TRUE(ReadServerIni(tree.conf("server.ini"), s, language));
  s.DataBasePWD = "data base pw";
  s.ConnRequestPassword = "cpe-pw";
  s.SSLCertPassword = "cert-pw";
  s.SSLCertFileName = "/etc/qarv/cert.pem";
  ini_t ini = ini_open(tree.conf("server.ini").c_str());
  ASSERT_TRUE(WriteDatabase(ini, s));
  ASSERT_TRUE(WriteTr069(ini, s, true, true));
  ASSERT_EQ(ini_save(ini), 1);
  ini_close(ini);

  std::string text = tree.fileText("server.ini");
  for (const char* plain : {"data base pw", "cpe-pw", "cert-pw"}) EXPECT_EQ(text.find(plain), std::string::npos) << plain;
  ServerSettings back;
  ASSERT_TRUE(ReadServerIni(tree.conf("server.ini"), back, language));
  EXPECT_EQ(back.DataBasePWD, "data base pw");
  EXPECT_EQ(back.ConnRequestPassword, "cpe-pw");
  EXPECT_EQ(back.SSLCertPassword, "cert-pw");
  EXPECT_EQ(back.SSLCertFileName, "/etc/qarv/cert.pem");
  EXPECT_EQ(tree.readString("server.ini", "CWMPD", "DataBasePWD").rfind("{P1}", 0), 0u);
}

TEST(ConsoleSettings, PasswordsLongerThanTheStoredFormTakesAreRefused) {
  ConsoleTree tree;
  ServerSettings s;
  int language = 0;
  ASSERT_TRUE(ReadServerIni(tree.conf("server.ini"), s, language));
  s.DataBasePWD = std::string(58, 'x');
  ini_t ini = ini_open(tree.conf("server.ini").c_str());
  EXPECT_FALSE(WriteDatabase(ini, s));
  ini_close(ini);
  EXPECT_EQ(tree.readString("server.ini", "CORE", "DataBasePWD"), "Vx7kPq2rMw==");
}

TEST(ConsoleSettings, TheConsoleLogsIntoAPlainFolderOfTheInstallationElseLog1) {
  const std::pair<const char*, const char*> cases[] = {
      {"logs", "logs"}, {"../outside", "log1"}, {"/tmp/elsewhere", "log1"},
      {"..", "log1"},   {"a\\b", "log1"},       {"", "log1"},
  };
  for (const auto& [configured, folder] : cases) {
    SCOPED_TRACE(configured);
    ConsoleTree tree;
    tree.setString("server.ini", "LOG", "LogDirName", configured);
    TMainForm form;
    const std::string logFile = get_logfile_name();
    EXPECT_EQ(logFile.rfind(form.AppRootDir + "/" + folder + "/", 0), 0u) << logFile;
  }
}
