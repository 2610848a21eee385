// The server programs' shell: argument rules, language fallback and the start report, with a
// real program reporting to a console window of this test process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/win32/process.h"
#include "platform/win32/winmsg.h"
#include "server/common/processshell.h"
#include "tests/support/testenv.h"

using namespace qarv::win32;

namespace {

struct Console {
  std::mutex mutex;
  std::vector<MessageWindow::Message> reports;
  MessageWindow window;
  explicit Console(const std::string& caption)
      : window(kConsoleWindowClass, caption, MessageWindow::direct([this](const MessageWindow::Message& m) {
                 std::lock_guard lock(mutex);
                 reports.push_back(m);
                 return LRESULT{0};
               })) {}
  std::string seen() {
    std::lock_guard lock(mutex);
    std::string s;
    for (const auto& m : reports)
      s += std::to_string(m.message) + ":" + std::to_string(m.wParam) + ":" + std::to_string(m.lParam) + ";";
    return s;
  }
};

struct ShellCase {
  std::string name;
  std::string arguments;
  bool onlyEnglishLibrary;  // the language folder lacks chinese.so
  std::string message;      // SHELL_MESSAGE
  std::string report;       // SHELL_REPORT
  std::string status;       // expected first status line, "" when the program must not run
  std::string english;      // what the English console receives
  std::string chinese;      // what the Chinese console receives
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.name; }

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = qarv::test::makeTempDir("shell");
    setenv("QARV_RUN_DIR", (dir + "/run").c_str(), 1);
    setenv("QARV_LANGUAGE_DIR", (qarv::test::root() + "/language").c_str(), 1);
    setenv("SHELL_STATUS", (dir + "/status.txt").c_str(), 1);
    unsetenv("SHELL_THROW");
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Runs the program to its end; returns its exit code.
  unsigned run(const std::string& arguments) {
    PROCESS_INFORMATION pi;
    EXPECT_TRUE(CreateProcessA(std::string(SHELL_PROGRAM) + " " + arguments, dir, &pi));
    if (!pi.hProcess) return 999;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    unsigned code = 999;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code;
  }
  std::string dir;
};

class ShellRules : public Shell, public ::testing::WithParamInterface<ShellCase> {};

}  // namespace

TEST_P(ShellRules, FollowArgumentsAndLanguage) {
  const ShellCase& c = GetParam();
  if (c.onlyEnglishLibrary) {
    std::filesystem::create_directories(dir + "/language");
    std::filesystem::copy_file(qarv::test::root() + "/language/english.so", dir + "/language/english.so");
    setenv("QARV_LANGUAGE_DIR", (dir + "/language").c_str(), 1);
  }
  setenv("SHELL_MESSAGE", c.message.c_str(), 1);
  setenv("SHELL_REPORT", c.report.c_str(), 1);
  Console english("XELT Server Console");
  Console chinese("XELT 服务器控制台");
  ASSERT_TRUE(english.window.registered() && chinese.window.registered());

  EXPECT_EQ(run(c.arguments), 0u);

  std::string status = readFile(dir + "/status.txt");
  if (c.status.empty()) {
    EXPECT_EQ(status, "");
  } else {
    EXPECT_EQ(status.substr(0, status.find('\n')), c.status);
  }
  EXPECT_EQ(english.seen(), c.english);
  EXPECT_EQ(chinese.seen(), c.chinese);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellRules,
    ::testing::Values(
        ShellCase{"HubReportsSuccess", "0 1 1033", false, "1124", "3 1",
                  "show=0 report=1 lang=1033 loaded=1 qpa=offscreen", "1124:3:1;", ""},
        ShellCase{"CpegateReportsPoolFailure", "0 1 1033", false, "1125", "2 0",
                  "show=0 report=1 lang=1033 loaded=1 qpa=offscreen", "1125:2:0;", ""},
        ShellCase{"FiledepotReportsInChinese", "1 1 2052", false, "1126", "5 1",
                  "show=1 report=1 lang=2052 loaded=1 qpa=offscreen", "", "1126:5:1;"},
        ShellCase{"HiddenWithoutReport", "0 0 1033", false, "1124", "3 1",
                  "show=0 report=0 lang=1033 loaded=1 qpa=offscreen", "", ""},
        ShellCase{"TwoArgumentsEndAtOnce", "0 1", false, "1124", "3 1", "", "", ""},
        ShellCase{"NoArgumentsEndAtOnce", "", false, "1124", "3 1", "", "", ""},
        ShellCase{"MissingChineseFallsBackTo1033WithoutLibrary", "0 1 2052", true, "1124", "3 1",
                  "show=0 report=1 lang=1033 loaded=0 qpa=offscreen", "", ""},
        ShellCase{"UnknownLanguageUsesEnglish", "0 1 9999", false, "1125", "4 1",
                  "show=0 report=1 lang=9999 loaded=1 qpa=offscreen", "1125:4:1;", ""},
        ShellCase{"TextArgumentsCountAsZero", "yes 1 x", false, "1124", "3 1",
                  "show=0 report=1 lang=0 loaded=1 qpa=offscreen", "1124:3:1;", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(Shell, NoConsoleWindowMeansTheReportIsDropped) {
  setenv("SHELL_MESSAGE", "1124", 1);
  setenv("SHELL_REPORT", "3 0", 1);
  EXPECT_EQ(run("0 1 1033"), 0u);
  EXPECT_NE(readFile(dir + "/status.txt").find("delivered=0"), std::string::npos);
}

TEST_F(Shell, ExceptionsOfTheFormAreShownAndTheProgramEndsWithZero) {
  setenv("SHELL_MESSAGE", "1124", 1);
  setenv("SHELL_REPORT", "3 1", 1);
  setenv("SHELL_THROW", "std", 1);
  EXPECT_EQ(run("0 1 1033"), 0u);
  EXPECT_NE(readFile(dir + "/status.txt").find("exception=[form failed]"), std::string::npos);
  setenv("SHELL_THROW", "other", 1);
  EXPECT_EQ(run("0 1 1033"), 0u);
  EXPECT_NE(readFile(dir + "/status.txt").find("exception=[]"), std::string::npos);
}

TEST_F(Shell, AShownWindowWithADisplayKeepsTheDefaultPlatform) {
  setenv("DISPLAY", ":99", 1);
  setenv("SHELL_MESSAGE", "1124", 1);
  setenv("SHELL_REPORT", "3 1", 1);
  EXPECT_EQ(run("1 0 1033"), 0u);
  EXPECT_NE(readFile(dir + "/status.txt").find("show=1 report=0 lang=1033 loaded=1 qpa=-"), std::string::npos);
}

TEST(InstallationRoot, IsTheParentOfTheProgramsFolder) {
  struct Case {
    const char* program;
    const char* root;
  };
  for (const Case& c : {Case{"/srv/qarv/bin/hub", "/srv/qarv"}, Case{"/x/bin/filedepot", "/x"},
                        Case{"/bin/hub", "/"}, Case{"/hub", "/"}, Case{"bin/hub", "."}}) {
    EXPECT_EQ(installationRootOf(c.program), c.root) << c.program;
  }
  EXPECT_EQ(installationRoot(), std::filesystem::path(SHELL_PROGRAM).parent_path().parent_path().string());
}
