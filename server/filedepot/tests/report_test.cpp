// The start report that the real program sends to the console's window, and the argument rules.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "platform/win32/winmsg.h"
#include "server/common/langlib.h"
#include "server/common/processshell.h"
#include "server/filedepot/tests/depottree.h"

using namespace depottest;
using namespace qarv::win32;

namespace {

struct StandInConsole {
  std::mutex mutex;
  std::string seen;
  MessageWindow window;
  explicit StandInConsole(const std::string& caption)
      : window(kConsoleWindowClass, caption, MessageWindow::direct([this](const MessageWindow::Message& m) {
                 std::lock_guard lock(mutex);
                 seen += std::to_string(m.message) + ":" + std::to_string(m.wParam) + ":" +
                         std::to_string(m.lParam) + ";";
                 return LRESULT{0};
               })) {}
  std::string reports() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

std::string consoleCaption() {
  EXPECT_EQ(LoadLangLibrary(1033), 0);
  std::string caption = LoadLangString(kConsoleCaptionTextId);
  EXPECT_FALSE(caption.empty());
  return caption;
}

// Holds a port so that the depot cannot listen on it.
struct PortHolder {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  explicit PortHolder(int port) {
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, 4), 0);
  }
  ~PortHolder() { close(fd); }
};

}  // namespace

TEST(StartReport, SuccessReachesTheConsole) {
  DepotTree tree;
  tree.writeSettings();
  StandInConsole console(consoleCaption());
  ASSERT_TRUE(console.window.registered());
  ASSERT_TRUE(tree.start("0 1 1033"));
  EXPECT_TRUE(waitFor([&] { return !console.reports().empty(); }));
  EXPECT_EQ(console.reports(), "1126:5:1;");
}

TEST(StartReport, APortInUseReportsFailureAndServesNothing) {
  DepotTree tree;
  tree.writeSettings();
  PortHolder holder(tree.port);
  StandInConsole console(consoleCaption());
  ASSERT_TRUE(tree.start("0 1 1033", false));
  EXPECT_TRUE(waitFor([&] { return !console.reports().empty(); }));
  EXPECT_EQ(console.reports(), "1126:5:0;");
  EXPECT_TRUE(tree.running());  // the window stays for the operator
}

TEST(StartReport, NoReportWithoutTheFlagAndNoStartWithoutThreeArguments) {
  DepotTree tree;
  tree.writeSettings();
  StandInConsole console(consoleCaption());
  ASSERT_TRUE(tree.start("0 0 1033"));
  EXPECT_TRUE(portOpen(tree.port));
  EXPECT_EQ(console.reports(), "");
  tree.stop();

  ASSERT_TRUE(tree.start("0 1", false));
  EXPECT_TRUE(waitFor([&] { return !tree.running(); }));
  EXPECT_FALSE(portOpen(tree.port));
  EXPECT_EQ(console.reports(), "");
}
