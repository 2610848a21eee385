// Window messages between programs: finding windows, delivering messages, and never hanging on
// a missing, dead or stuck receiver.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/process.h"
#include "platform/win32/winmsg.h"
#include "tests/support/testenv.h"
#include "testutil.h"

using namespace qarv::win32;
using win32test::kPeer;
using std::chrono::milliseconds;

namespace {

// Gives each test a private run folder, so its windows cannot meet those of another test or of a
// running program. Handles from spawn() belong to the fixture, and TearDown ends and closes them
// before the folder goes.
class WindowMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    runDir = qarv::test::makeTempDir("win32-run");
    // Set before the first window or child exists: children inherit the environment and so look
    // for windows in the same folder.
    setenv("QARV_RUN_DIR", runDir.c_str(), 1);
  }
  void TearDown() override {
    for (HANDLE h : children) {
      TerminateProcess(h, 0);
      CloseHandle(h);
    }
    std::filesystem::remove_all(runDir);
  }
  HANDLE spawn(const std::string& line) {
    PROCESS_INFORMATION pi;
    EXPECT_TRUE(CreateProcessA(line, "", &pi)) << line;
    if (pi.hProcess) children.push_back(pi.hProcess);
    return pi.hProcess;
  }
  std::vector<std::string> socketFiles() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(runDir))
      if (e.path().extension() == ".sock") names.push_back(e.path().filename());
    return names;
  }
  std::string runDir;
  std::vector<HANDLE> children;
};

// Keeps the messages that a window received. The handler holds a pointer to the Recorder and runs
// on the window's connection threads, hence the mutex. Declare the Recorder before the window, so
// that the window is destroyed first.
struct Recorder {
  std::mutex mutex;
  std::vector<MessageWindow::Message> seen;
  MessageWindow::Handler handler(LRESULT result) {
    return MessageWindow::direct([this, result](const MessageWindow::Message& m) {
      std::lock_guard lock(mutex);
      seen.push_back(m);
      return result;
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

}  // namespace

TEST_F(WindowMessages, FoundByExactPairAndAnsweredWithTheHandlersResult) {
  Recorder rec;
  MessageWindow console("TMainForm", "XELT Server Console", rec.handler(42));
  ASSERT_TRUE(console.registered()) << console.error();

  struct Lookup {
    const char* cls;
    const char* caption;
    bool found;
  };
  for (const Lookup& l : {Lookup{"TMainForm", "XELT Server Console", true},
                          Lookup{"TMainForm", "XELT Server", false},
                          Lookup{"TMainForm", "xelt server console", false},
                          Lookup{"TCoreForm", "XELT Server Console", false},
                          Lookup{"TMainForm", "", false}}) {
    // Only the exact pair counts: a shorter caption, other letter case, another class or an empty
    // caption finds nothing.
    EXPECT_EQ(FindWindowA(l.cls, l.caption) != nullptr, l.found) << l.cls << "/" << l.caption;
  }
  HWND w = FindWindowA("TMainForm", "XELT Server Console");
  ASSERT_TRUE(w);
  EXPECT_EQ(SendMessageA(w, 1124, 3, 1), 42);
  EXPECT_EQ(SendMessageA(w, 1125, 4, 0), 42);
  ASSERT_EQ(rec.count(), 2u);
  EXPECT_EQ(rec.seen[0].message, 1124u);
  EXPECT_EQ(rec.seen[0].wParam, 3u);
  EXPECT_EQ(rec.seen[0].lParam, 1);
  EXPECT_EQ(rec.seen[1].lParam, 0);
}

TEST_F(WindowMessages, ChineseCaptionsAreFoundByTheirExactText) {
  Recorder rec;
  MessageWindow console("TMainForm", "XELT 服务器控制台", rec.handler(7));
  ASSERT_TRUE(console.registered());
  EXPECT_TRUE(FindWindowA("TMainForm", "XELT 服务器控制台"));
  EXPECT_FALSE(FindWindowA("TMainForm", "XELT 服务器"));
  EXPECT_EQ(SendMessageA(FindWindowA("TMainForm", "XELT 服务器控制台"), 1126, 5, 1), 7);
}

TEST_F(WindowMessages, ASecondLiveWindowCannotTakeThePair) {
  Recorder a, b;
  MessageWindow first("TMainForm", "Console", a.handler(1));
  // Registration connects to the socket of the pair, finds the first window alive and refuses with
  // EADDRINUSE. The send below must still get 1, not 2.
  MessageWindow second("TMainForm", "Console", b.handler(2));
  EXPECT_TRUE(first.registered());
  EXPECT_FALSE(second.registered());
  EXPECT_EQ(second.error(), EADDRINUSE);
  EXPECT_EQ(SendMessageA(FindWindowA("TMainForm", "Console"), 1, 0, 0), 1);
}

TEST_F(WindowMessages, AClosedWindowIsNotFoundAndLeavesNoSocket) {
  // Declared outside the block so that the address outlives its window; it holds no connection,
  // and a send through it simply fails.
  HWND w;
  {
    Recorder rec;
    MessageWindow console("TMainForm", "Console", rec.handler(1));
    w = FindWindowA("TMainForm", "Console");
    ASSERT_TRUE(w);
  }
  EXPECT_FALSE(FindWindowA("TMainForm", "Console"));
  EXPECT_TRUE(socketFiles().empty());
  LRESULT r = 99;
  EXPECT_FALSE(SendMessageTimeoutA(w, 1, 0, 0, INFINITE, &r));
  EXPECT_EQ(SendMessageA(w, 1, 0, 0), 0);
}

TEST_F(WindowMessages, TheCaptionCanChange) {
  Recorder rec;
  MessageWindow console("TMainForm", "XELT Server Console", rec.handler(5));
  HWND old = FindWindowA("TMainForm", "XELT Server Console");
  // The caption goes into the socket's file name, so the window moves to a new file; the count of
  // 1 below shows that the old one went.
  ASSERT_TRUE(console.setCaption("XELT 服务器控制台"));
  EXPECT_FALSE(FindWindowA("TMainForm", "XELT Server Console"));
  EXPECT_EQ(SendMessageA(FindWindowA("TMainForm", "XELT 服务器控制台"), 1, 0, 0), 5);
  EXPECT_EQ(SendMessageA(old, 1, 0, 0), 0);  // the old address no longer answers
  EXPECT_EQ(socketFiles().size(), 1u);

  // A caption that another live window holds is refused; the old one stays.
  Recorder other;
  MessageWindow holder("TMainForm", "Taken", other.handler(6));
  // The new pair is registered before the old one is given up, so a refusal leaves the window as
  // it was.
  EXPECT_FALSE(console.setCaption("Taken"));
  EXPECT_EQ(console.caption(), "XELT 服务器控制台");
  EXPECT_EQ(SendMessageA(FindWindowA("TMainForm", "XELT 服务器控制台"), 1, 0, 0), 5);
}

TEST_F(WindowMessages, AReplyFromAnotherThreadAfterSeveralHeartbeatsArrives) {
  // Declared before the window, whose handler adds to it by reference, so that it is destroyed
  // after the window.
  std::vector<std::thread> gui;
  std::mutex m;
  MessageWindow console("TMainForm", "Console", [&](const MessageWindow::Message& msg,
                                                    MessageWindow::Reply reply) {
    std::lock_guard lock(m);
    gui.emplace_back([msg, reply] {
      // 2500 ms span two heartbeats: busy frames go out after about 1 and 2 seconds, then the
      // result 4 * 10 = 40.
      std::this_thread::sleep_for(milliseconds(2500));
      reply(static_cast<LRESULT>(msg.wParam) * 10);
    });
  });
  ASSERT_TRUE(console.registered());
  EXPECT_EQ(SendMessageA(FindWindowA("TMainForm", "Console"), 1124, 4, 1), 40);
  for (auto& t : gui) t.join();
}

TEST_F(WindowMessages, ADroppedReplyIsAFailureForTheSender) {
  // The handler lets its Reply go unused. When the last copy is destroyed, the receiver reports
  // the message as not handled, which ends even an INFINITE wait.
  MessageWindow console("TMainForm", "Console", [](const MessageWindow::Message&, MessageWindow::Reply) {});
  LRESULT r = 0;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendMessageTimeoutA(FindWindowA("TMainForm", "Console"), 1, 0, 0, INFINITE, &r));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(2000));
}

TEST_F(WindowMessages, TimeoutBoundsTheWaitForASlowHandler) {
  std::atomic<bool> release{false};
  MessageWindow console("TMainForm", "Console",
                        MessageWindow::direct([&](const MessageWindow::Message&) {
                          while (!release) std::this_thread::sleep_for(milliseconds(5));
                          return LRESULT{1};
                        }));
  LRESULT r = 0;
  auto t0 = std::chrono::steady_clock::now();
  // The 300 ms lie below the silence limit of 5 seconds, so it is the caller's own time-out that
  // ends this wait.
  EXPECT_FALSE(SendMessageTimeoutA(FindWindowA("TMainForm", "Console"), 1, 0, 0, 300, &r));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(2000));
  // The window's destructor waits for the running handler, so the loop must be released before the
  // test ends.
  release = true;
}

TEST_F(WindowMessages, AStaleSocketOfADeadProgramIsRemoved) {
  // A socket file whose listener is gone, as a killed program leaves it.
  Recorder rec;
  std::string path;
  {
    // A short-lived window reveals the file name that belongs to the pair; closing it removes the
    // file again.
    MessageWindow probe("TMainForm", "Console", rec.handler(1));
    path = runDir + "/" + socketFiles().at(0);
  }
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  // bind makes the file, but nobody ever listens on it, so a connection is refused just as after a
  // crash.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(s);
  ASSERT_TRUE(std::filesystem::exists(path));

  EXPECT_FALSE(FindWindowA("TMainForm", "Console"));
  EXPECT_FALSE(std::filesystem::exists(path));

  // A new window takes the pair over a stale file too.
  s = socket(AF_UNIX, SOCK_STREAM, 0);
  // This bind can only succeed because the search above removed the file; an existing path would
  // give EADDRINUSE.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(s);
  MessageWindow console("TMainForm", "Console", rec.handler(2));
  EXPECT_TRUE(console.registered());
  EXPECT_EQ(SendMessageA(FindWindowA("TMainForm", "Console"), 1, 0, 0), 2);
}

TEST_F(WindowMessages, AReportFromAnotherProcessReachesTheWindow) {
  Recorder rec;
  MessageWindow console("TMainForm", "XELT 服务器控制台", rec.handler(1));
  ASSERT_TRUE(console.registered());
  std::string out = runDir + "/result.txt";
  HANDLE h = spawn(std::string(kPeer) + " send TMainForm \"XELT 服务器控制台\" 1125 4 1 " + out);
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  unsigned code = 99;
  GetExitCodeProcess(h, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(win32test::readFile(out), "1");
  ASSERT_EQ(rec.count(), 1u);
  EXPECT_EQ(rec.seen[0].message, 1125u);
  EXPECT_EQ(rec.seen[0].wParam, 4u);
  EXPECT_EQ(rec.seen[0].lParam, 1);
}

TEST_F(WindowMessages, AnotherProcessFindsNoWindowWhenNoneIsRegistered) {
  HANDLE h = spawn(std::string(kPeer) + " send TMainForm Console 1124 3 1 " + runDir + "/r.txt");
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  unsigned code = 0;
  GetExitCodeProcess(h, &code);
  EXPECT_EQ(code, 1u);
}

TEST_F(WindowMessages, AWindowOfAnotherProcessAnswers) {
  std::string log = runDir + "/log.txt";
  spawn(std::string(kPeer) + " receive TMainForm Console 17 " + log);
  HWND w;
  // The child needs time to start and register, so the search is repeated until it succeeds or 10
  // seconds pass.
  ASSERT_TRUE(win32test::waitUntil([&] { return (w = FindWindowA("TMainForm", "Console")) != nullptr; }));
  EXPECT_EQ(SendMessageA(w, 1126, 5, 0), 17);
  EXPECT_EQ(win32test::readFile(log), "1126 5 0\n");
}

TEST_F(WindowMessages, AReceiverThatDiesWhileHandlingFailsTheSenderAtOnce) {
  HANDLE h = spawn(std::string(kPeer) + " hang TMainForm Console");
  HWND w;
  ASSERT_TRUE(win32test::waitUntil([&] { return (w = FindWindowA("TMainForm", "Console")) != nullptr; }));
  std::atomic<bool> finished{false};
  // Starts as true, so false can only come from the failed send. It is read after join, which
  // makes a plain bool enough.
  bool delivered = true;
  std::thread sender([&] {
    LRESULT r;
    delivered = SendMessageTimeoutA(w, 1124, 3, 1, INFINITE, &r);
    finished = true;
  });
  // The receiver holds the message (heartbeats keep the sender waiting) ...
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_FALSE(finished);
  // ... until it is killed.
  kill(GetProcessId(h), SIGKILL);
  // The kernel closes a dead receiver's connection, so the sender sees the end of the stream at
  // once; 2 seconds are well below the 5 of the silence limit.
  EXPECT_TRUE(win32test::waitUntil([&] { return finished.load(); }, milliseconds(2000)));
  sender.join();
  EXPECT_FALSE(delivered);
  // Its socket is left behind and cleaned up by the next search.
  WaitForSingleObject(h, 5000);
  EXPECT_FALSE(FindWindowA("TMainForm", "Console"));
  EXPECT_TRUE(socketFiles().empty());
}

TEST_F(WindowMessages, AFrozenReceiverIsGivenUpAfterItsSilence) {
  HANDLE h = spawn(std::string(kPeer) + " hang TMainForm Console");
  HWND w;
  ASSERT_TRUE(win32test::waitUntil([&] { return (w = FindWindowA("TMainForm", "Console")) != nullptr; }));
  kill(GetProcessId(h), SIGSTOP);
  LRESULT r;
  auto t0 = std::chrono::steady_clock::now();
  // The kernel still accepts the connection and buffers the request for a stopped program, but no
  // frame comes back, so the silence limit ends the wait. 9 seconds are the limits for connecting,
  // sending and silence together: 2 + 2 + 5.
  EXPECT_FALSE(SendMessageTimeoutA(w, 1124, 3, 1, INFINITE, &r));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(9000));
  // A stopped program acts on a signal it can catch only after it continues, so it is woken before
  // TearDown asks it to end.
  kill(GetProcessId(h), SIGCONT);
}
