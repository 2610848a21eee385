// The endpoint's window on the offscreen platform: Run and Stop, and what a failed start shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QStatusBar>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "server/cpegate/cwmpFrm.h"
#include "server/cpegate/tests/cpegate_tree.h"
#include "tests/support/testenv.h"

using namespace cpegatetest;

namespace {

// These tests build the endpoint's window against a scratch directory tree and check its buttons,
// status bar and TCP port together. Each test gets its own directory and port, writes
// conf/server.ini, and then constructs the form, which attempts a start by itself without a click.
// The ini therefore has to exist before the form does. The process's working directory is shared
// state: it is moved into the scratch bin directory for the test and put back afterwards.
class CwmpForm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first
    // for the tests to run without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps references to argc and argv, so they are static and live as long as it
    // does.
    static int argc = 1;
    static char name[] = "form_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
  }
  void SetUp() override {
    dir = qarv::test::makeTempDir("cpegate_form");
    std::filesystem::create_directories(dir + "/bin");
    std::filesystem::create_directories(dir + "/conf");
    port = qarv::test::freeTcpPort();
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir + "/bin");
  }
  void TearDown() override {
    // Leave the scratch tree before deleting it, so that the process is not left in a removed
    // directory.
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
  void writeServerIni(const std::string& dbLines) {
    // The database lines go last and so fall under [CWMPD]; pass them as whole key=value lines,
    // each with its newline.
    writeFile(dir + "/conf/server.ini", "[CWMPD]\nListenAddr=127.0.0.1\nListenPort=" + std::to_string(port) +
                                            "\nDataBaseConnPoolSize=2\n" + dbLines);
  }
  std::string dir;
  int port = 0;
  std::filesystem::path old;
};

// The database down: the window says so, nothing listens, and the endpoint waits for the database
// (Stop ends the wait, and Run may be pressed again).
TEST_F(CwmpForm, DatabaseDownShowsItAndLeavesNothingListening) {
  writeServerIni("DataBaseHost=127.0.0.1\nDataBasePort=" + std::to_string(qarv::test::freeTcpPort()) + "\n");
  TCwmpForm form;
  EXPECT_EQ(form.StatusBar1->currentMessage().toStdString(), "DB Open Failed!");
  // Waiting for the database counts as started: Stop is offered although the port is closed.
  EXPECT_FALSE(form.btnRun->isEnabled());
  EXPECT_TRUE(form.btnStop->isEnabled());
  EXPECT_FALSE(portOpen(port));
  form.btnStopClick();
  EXPECT_TRUE(form.btnRun->isEnabled());
  EXPECT_FALSE(form.btnStop->isEnabled());
  EXPECT_FALSE(portOpen(port));
  EXPECT_EQ(form.windowTitle().toStdString(), "CWMPD");
  EXPECT_EQ(form.size(), QSize(554, 62));
}

TEST_F(CwmpForm, StopAndRunAgain) {
  qarv::test::TestDatabase db("cpegate_form");
  writeServerIni("DataBaseName=" + db.name() + "\nDataBaseHost=" + db.host() + "\nDataBasePort=" +
                 std::to_string(db.port()) + "\nDataBaseUser=" + db.user() + "\nDataBasePWD=" + stored(db.password()) +
                 "\n");
  TCwmpForm form;
  ASSERT_TRUE(form.btnStop->isEnabled());
  EXPECT_FALSE(form.btnRun->isEnabled());
  EXPECT_TRUE(portOpen(port));
  form.btnStopClick();
  EXPECT_FALSE(portOpen(port));
  EXPECT_TRUE(form.btnRun->isEnabled());
  form.btnRunClick();
  EXPECT_TRUE(portOpen(port));
  EXPECT_TRUE(form.endpoint().running());
  // Closing is checked while the form still exists, so the stop cannot be the destructor's doing.
  form.FormClose();
  EXPECT_FALSE(form.endpoint().running());
  EXPECT_FALSE(portOpen(port));
}

TEST_F(CwmpForm, ListenerFailureShowsTheReason) {
  // A working database lets the start get as far as the listener, the step meant to fail here.
  qarv::test::TestDatabase db("cpegate_form2");
  int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The test's own socket now holds the port named in the ini, so the form's listener cannot take
  // it.
  ASSERT_EQ(listen(busy, 1), 0);
  writeServerIni("DataBaseName=" + db.name() + "\nDataBaseHost=" + db.host() + "\nDataBasePort=" +
                 std::to_string(db.port()) + "\nDataBaseUser=" + db.user() + "\nDataBasePWD=" + stored(db.password()) +
                 "\n");
  TCwmpForm form;
  EXPECT_FALSE(form.StatusBar1->currentMessage().isEmpty());
  EXPECT_NE(form.StatusBar1->currentMessage().toStdString(), "DB Open Failed!");
  // Unlike with the database down, nothing is being waited for, so Run is offered again at once.
  EXPECT_TRUE(form.btnRun->isEnabled());
  EXPECT_FALSE(form.endpoint().running());
  close(busy);
}

}  // namespace
