// The storepassword program, run from a copy of the installation's bin/ as the set-up script runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/toolbelt/passwordstore.h"
#include "tests/support/testenv.h"
#include "testfiles.h"

extern char** environ;

using toolbelt_test::readFile;
using toolbelt_test::TempFolder;
using toolbelt_test::writeFile;

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

class StorePassword : public ::testing::Test {
 protected:
  TempFolder root{"install"};
  std::string bin = root.path() + "/bin";
  std::string conf = root.path() + "/conf";

  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(bin);
    fs::create_directories(conf);
    for (const char* f : {"storepassword", "toolbelt.so"}) {
      fs::copy_file(qarv::test::root() + "/bin/" + f, bin + "/" + f);
    }
    unsetenv("QARV_KEY_FILE");
  }

  // Runs ./storepassword in bin/ with the input on stdin; stdout and stderr together in out.
  Outcome run(const std::vector<std::string>& args, const std::string& input) {
    std::string inFile = root.path() + "/stdin", outFile = root.path() + "/stdout";
    writeFile(inFile, input);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, inFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, bin.c_str());
    std::vector<char*> argv{const_cast<char*>("./storepassword")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    Outcome r;
    EXPECT_EQ(posix_spawn(&pid, (bin + "/storepassword").c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = readFile(outFile);
    unlink(inFile.c_str());
    return r;
  }

  std::string plainOf(const std::string& file, const char* section, const char* key) {
    setenv("QARV_KEY_FILE", (conf + "/.machine.key").c_str(), 1);
    ini_t ini = ini_open(file.c_str());
    std::string plain = ini ? ini_get_password_value(ini, section, key, "") : "<no file>";
    ini_close(ini);
    unsetenv("QARV_KEY_FILE");
    return plain;
  }
};

TEST_F(StorePassword, WritesProtectedFormAndKeepsTheRest) {
  std::string file = conf + "/server.ini";
  writeFile(file, "; database\n[CORE]\nDataBasePWD=Vx7kPq2rMw==\nDataBaseUser=root\n[CWMPD]\nDataBasePWD=Vx7kPq2rMw==\n");
  Outcome r = run({"../conf/server.ini", "CORE", "DataBasePWD"}, "Gen3rated;Pw");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Gen3rated"), std::string::npos) << "the password is never echoed";
  std::string text = readFile(file);
  EXPECT_EQ(text.find("Gen3rated"), std::string::npos);
  EXPECT_NE(text.find("[CORE]\nDataBasePWD={P1}"), std::string::npos) << text;
  EXPECT_NE(text.find("DataBaseUser=root\n[CWMPD]\nDataBasePWD=Vx7kPq2rMw==\n"), std::string::npos) << text;

  struct stat st;
  ASSERT_EQ(stat((conf + "/.machine.key").c_str(), &st), 0) << "key beside the installation's settings";
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(plainOf(file, "CORE", "DataBasePWD"), "Gen3rated;Pw");
}

TEST_F(StorePassword, CreatesFileAndDropsOneLineBreak) {
  std::string file = conf + "/new.ini";
  ASSERT_EQ(run({file, "FILE", "AuthPassword"}, "echoed\n").status, 0);
  EXPECT_EQ(plainOf(file, "FILE", "AuthPassword"), "echoed");
  ASSERT_EQ(run({file, "FILE", "Empty"}, "").status, 0);
  EXPECT_EQ(plainOf(file, "FILE", "Empty"), "");
}

TEST_F(StorePassword, RefusalsLeaveTheFileAlone) {
  std::string file = conf + "/server.ini";
  const std::string before = "[CORE]\nDataBasePWD=Vx7kPq2rMw==\n";
  writeFile(file, before);
  Outcome tooLong = run({file, "CORE", "DataBasePWD"}, std::string(58, 's'));
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_EQ(tooLong.out.find("sss"), std::string::npos);
  EXPECT_EQ(run({file, "CORE"}, "pw").status, 1);
  EXPECT_EQ(run({file, "CORE", "Bad=Key"}, "pw").status, 2);
  EXPECT_EQ(run({conf + "/missing/server.ini", "CORE", "K"}, "pw").status, 2);
  EXPECT_EQ(readFile(file), before);
}

}  // namespace
