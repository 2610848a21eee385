// scripts/run.sh in the foreground: Ctrl-C at the terminal (SIGINT to its process group) ends the
// console in order (which ends the servers it started), stops the private database and removes the
// console's pid file. The steps it calls (set-up, build, database) are stand-ins recording their calls.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testenv.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeScript(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A pid written by a script: the file may exist before its line is whole.
pid_t pidIn(const std::string& path) {
  const std::string text = readText(path);
  if (text.empty() || text.back() != '\n') return 0;
  try {
    return static_cast<pid_t>(std::stoi(text));
  } catch (const std::exception&) {
    return 0;
  }
}

template <class F>
bool eventually(F done, int ms = 20000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

class RunScript : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = qarv::test::makeTempDir("runscript");
    const std::string scripts = dir + "/src/scripts";
    fs::create_directories(scripts);
    for (const char* name : {"run.sh", "lib.sh"})
      fs::copy_file(qarv::test::sourceDir() + "/scripts/" + name, scripts + "/" + name);
    fs::permissions(scripts + "/run.sh", fs::perms::owner_all);
    const std::string calls = dir + "/calls";
    for (const char* step : {"setup.sh", "build.sh", "db.sh"})
      writeScript(scripts + "/" + step, std::string("#!/bin/sh\necho \"") + step + " $*\" >> " + calls + "\n");
    root = dir + "/root";
    for (const char* sub : {"bin", "conf", "run"}) fs::create_directories(root + "/" + sub);
    std::ofstream(root + "/conf/server.ini") << "[MAIN]\nAutoStart=1\n";
    std::ofstream(root + "/conf/systemParam.ini") << "[FILE]\nServerIP=127.0.0.1\n";
    // The console: a server of its own that it ends when it is told to end.
    writeScript(root + "/bin/console",
                "#!/bin/bash\n"
                "sleep 600 & server=$!\n"
                "trap 'echo term >> " + calls + "; kill $server; exit 0' TERM\n"
                "trap 'echo int >> " + calls + "' INT\n"
                "echo $server > " + dir + "/server.pid\n"  // the test signals once this is there
                "wait $server\n");
  }
  void TearDown() override {
    if (pid > 0 && ::kill(-pid, 0) == 0) ::kill(-pid, SIGKILL);
    // The console runs in a session of its own: a failed test must not leave it (and its server)
    // holding the test's output open.
    for (const std::string& file : {root + "/run/console.pid", dir + "/server.pid"})
      if (pid_t left = pidIn(file); left > 0) ::kill(left, SIGKILL);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Starts run.sh as a terminal's foreground job would run: a process group of its own.
  void start() {
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setpgid(0, 0);
      setenv("QARV_ROOT", root.c_str(), 1);
      unsetenv("QARV_BUILD");
      const std::string script = dir + "/src/scripts/run.sh";
      execl("/bin/bash", "bash", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid, pid);
  }
  bool ended(int& status, int ms = 20000) {
    return eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms);
  }

  std::string dir, root;
  pid_t pid = -1;
};

TEST_F(RunScript, CtrlCStopsTheConsoleAndTheDatabaseAndRemovesThePidFile) {
  start();
  const std::string pidFile = root + "/run/console.pid";
  ASSERT_TRUE(eventually([&] { return pidIn(dir + "/server.pid") > 0 && pidIn(pidFile) > 0; }));
  const pid_t console = pidIn(pidFile);
  const pid_t server = pidIn(dir + "/server.pid");
  EXPECT_EQ(readText("/proc/" + std::to_string(console) + "/comm"), "console\n");

  ::kill(-pid, SIGINT);  // Ctrl-C
  int status = 0;
  ASSERT_TRUE(ended(status)) << readText(dir + "/calls");
  EXPECT_TRUE(eventually([&] { return ::kill(console, 0) != 0 && ::kill(server, 0) != 0; }));
  EXPECT_FALSE(fs::exists(pidFile));
  // The console was told to end (and not cut off by the terminal's signal), then the database stopped.
  const std::string calls = readText(dir + "/calls");
  EXPECT_EQ(calls, "setup.sh \nbuild.sh \ndb.sh start\nterm\ndb.sh stop\n");
}

TEST_F(RunScript, ConsoleEndedElsewhereAlsoStopsTheDatabase) {
  start();
  const std::string pidFile = root + "/run/console.pid";
  ASSERT_TRUE(eventually([&] { return pidIn(dir + "/server.pid") > 0 && pidIn(pidFile) > 0; }));
  ::kill(pidIn(pidFile), SIGTERM);  // as scripts/stop.sh ends it
  int status = 0;
  ASSERT_TRUE(ended(status)) << readText(dir + "/calls");
  EXPECT_FALSE(fs::exists(pidFile));
  EXPECT_EQ(readText(dir + "/calls"), "setup.sh \nbuild.sh \ndb.sh start\nterm\ndb.sh stop\n");
}

}  // namespace
