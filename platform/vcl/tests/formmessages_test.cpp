// Messages from other threads and programs reach the form's Dispatch on the GUI thread, in order,
// and the sender gets the result only after the handler has run.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "platform/vcl/formmessages.h"
#include "platform/win32/winmsg.h"
#include "qtapp.h"
#include "tests/support/testenv.h"

using namespace qarv::win32;
using vcltest::app;
using vcltest::processUntil;

namespace {

struct RecordingForm : vcl::MessageDispatcher {
  std::vector<vcl::TMessage> seen;
  std::vector<std::thread::id> threads;
  std::function<void(vcl::TMessage&)> onMessage;
  void Dispatch(vcl::TMessage& m) override {
    threads.push_back(std::this_thread::get_id());
    if (onMessage) onMessage(m);
    seen.push_back(m);
  }
};

class VclFormMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    runDir = qarv::test::makeTempDir("vcl-run");
    setenv("QARV_RUN_DIR", runDir.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(runDir); }
  std::string runDir;
};

}  // namespace

TEST_F(VclFormMessages, SenderGetsTheResultAfterDispatchRanOnTheGuiThread) {
  RecordingForm form;
  form.onMessage = [](vcl::TMessage& m) { m.Result = static_cast<std::intptr_t>(m.WParam) * 10 + m.LParam; };
  vcl::FormMessageBridge bridge(form);
  ASSERT_TRUE(bridge.registerWindow("TMainForm", "XELT Server Console"));

  auto sent = std::async(std::launch::async, [] {
    HWND w = FindWindowA("TMainForm", "XELT Server Console");
    if (!w) return LRESULT(-1);
    return SendMessageA(w, 1124, 3, 1);
  });
  ASSERT_TRUE(processUntil([&] { return sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(sent.get(), 31);
  ASSERT_EQ(form.seen.size(), 1u);
  EXPECT_EQ(form.seen[0].Msg, 1124u);
  EXPECT_EQ(form.threads[0], std::this_thread::get_id());
}

TEST_F(VclFormMessages, ReplyWaitsForAModalLoopInsideTheHandler) {
  // A failure report opens a message box inside the handler: the child must wait until it is closed.
  RecordingForm form;
  std::atomic<bool> boxClosed{false};
  form.onMessage = [&](vcl::TMessage& m) {
    QEventLoop loop;
    QTimer::singleShot(300, &loop, [&] {
      boxClosed = true;
      loop.quit();
    });
    loop.exec();
    m.Result = 7;
  };
  vcl::FormMessageBridge bridge(form);
  ASSERT_TRUE(bridge.registerWindow("TMainForm", "caption"));
  std::atomic<bool> closedWhenAnswered{false};
  auto sent = std::async(std::launch::async, [&] {
    LRESULT r = SendMessageA(FindWindowA("TMainForm", "caption"), 1125, 4, 0);
    closedWhenAnswered = boxClosed.load();
    return r;
  });
  ASSERT_TRUE(processUntil([&] { return sent.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(sent.get(), 7);
  EXPECT_TRUE(closedWhenAnswered);
}

TEST_F(VclFormMessages, PostedMessagesArriveInOrder) {
  RecordingForm form;
  vcl::FormMessageBridge bridge(form);
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) bridge.post(1124, static_cast<std::uintptr_t>(i), 0);
  });
  worker.join();
  ASSERT_TRUE(processUntil([&] { return form.seen.size() == 50; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(form.seen[i].WParam, static_cast<std::uintptr_t>(i));
}

TEST_F(VclFormMessages, CaptionChangeMovesTheRendezvous) {
  RecordingForm form;
  vcl::FormMessageBridge bridge(form);
  ASSERT_TRUE(bridge.registerWindow("TMainForm", "old"));
  ASSERT_TRUE(bridge.setCaption("new"));
  EXPECT_FALSE(FindWindowA("TMainForm", "old"));
  EXPECT_TRUE(FindWindowA("TMainForm", "new"));
  EXPECT_EQ(bridge.caption(), "new");
}

TEST_F(VclFormMessages, SecondBridgeCannotTakeAPairThatIsInUse) {
  RecordingForm a, b;
  vcl::FormMessageBridge first(a), second(b);
  ASSERT_TRUE(first.registerWindow("TMainForm", "same"));
  EXPECT_FALSE(second.registerWindow("TMainForm", "same"));
  EXPECT_FALSE(second.registered());
}

TEST_F(VclFormMessages, SenderFailsInsteadOfHangingWhenTheFormGoesFirst) {
  RecordingForm form;
  auto bridge = std::make_unique<vcl::FormMessageBridge>(form);
  ASSERT_TRUE(bridge->registerWindow("TMainForm", "gone"));
  HWND w = FindWindowA("TMainForm", "gone");
  ASSERT_TRUE(w);
  std::atomic<bool> queued{false};
  auto sent = std::async(std::launch::async, [&] {
    LRESULT result = 0;
    queued = true;
    return SendMessageTimeoutA(w, 1124, 3, 1, 10000, &result);
  });
  // Let the message reach the bridge's queue, then destroy the bridge without running the loop.
  while (!queued) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  bridge.reset();
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(sent.get());
  EXPECT_TRUE(form.seen.empty());
}
