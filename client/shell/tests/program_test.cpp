// The client program's start: what it does without its settings file or without a login.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/installtree.h"
#include "tests/support/testenv.h"

namespace {

struct ClientRun {
  // Stays -1 when the shell could not be run or did not exit normally, which matches no expected
  // code.
  int exitCode = -1;
  std::string errors;
};

ClientRun runClient(qarv::test::InstallTree& tree, const std::string& pluginDir) {
  const std::string err = tree.path("log/client.err");
  // The assignments before ./client reach that process alone, not the test's own environment. The
  // shell opens the error file before it starts the client, so the log directory must exist by
  // then.
  const std::string command = "cd " + tree.binDir() + " && QT_QPA_PLATFORM=offscreen QARV_PLUGIN_DIR=" + pluginDir +
                              " QARV_LANGUAGE_DIR=" + qarv::test::root() + "/language ./client 2>" + err;
  const int status = std::system(command.c_str());
  ClientRun r;
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  r.errors = tree.readFile("log/client.err");
  return r;
}

// The plug-in directory is empty in every case. The icon case still expects 0, not the 2 of a
// missing login, so it also shows that the start ends before a login is tried.
TEST(ClientProgram, EndsWithACodeAndALineWhenItCannotStartASession) {
  struct Case {
    const char* name;
    bool withIni;
    bool withIcon;
    int exitCode;
    const char* line;
  };
  const Case cases[] = {
      {"no client.ini", false, true, 1, "client: the settings file ../conf/client.ini cannot be read"},
      {"no login plug-in", true, true, 2, "client: no login was made"},
      // The icon's failure is shown in a box (on standard error without a screen); nothing starts.
      {"no icon", true, false, 0, "../images/client.ico cannot be loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qarv::test::InstallTree tree("clientprog", {"client"});
    // Each case has a fresh tree; a settings file it may bring is removed first, so `withIni`
    // alone decides.
    std::filesystem::remove(tree.path("conf/client.ini"));
    if (c.withIni)
      tree.writeIni("conf/client.ini", {{"MAIN/LanguageID", "1033"},
                                        {"LISTEN/ListenMinPort", std::to_string(qarv::test::freeTcpPort())}});
    if (c.withIcon) {
      // copy_file does not create the target's directory.
      std::filesystem::create_directories(tree.path("images"));
      std::filesystem::copy_file(qarv::test::root() + "/images/client.ico", tree.path("images/client.ico"));
    }
    const std::string emptyPlugins = qarv::test::makeTempDir("clientplug");
    std::filesystem::create_directories(tree.path("log"));
    ClientRun r = runClient(tree, emptyPlugins);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // Looks for the line anywhere in the error output, so other messages beside it do no harm.
    EXPECT_NE(r.errors.find(c.line), std::string::npos) << r.errors;
  }
}

}  // namespace
