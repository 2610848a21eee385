// Hand-overs to the GUI thread: in order, waited for or not, and dropped once closed, also when
// they were already queued.
#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "plugins/host/handover.h"
#include "platform/vcl/tests/qtapp.h"

namespace {

void startApp() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  vcltest::app();
}

TEST(GuiHandOver, RunsInOrderOnTheGuiThreadAndDropsWhatComesAfterClose) {
  startApp();
  struct Case {
    const char* name;
    bool closeBeforeRun;  // close while the hand-overs wait in the queue
    std::vector<int> expected;
  };
  const Case cases[] = {{"open", false, {1, 2, 3}}, {"closed while queued", true, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QObject receiver;
    GuiHandOver handOver(&receiver);
    std::vector<int> ran;
    std::thread worker([&] {
      for (int i = 1; i <= 3; ++i) EXPECT_TRUE(handOver.post([&ran, i] { ran.push_back(i); }));
    });
    worker.join();
    if (c.closeBeforeRun) handOver.close();
    vcltest::processUntil([] { return false; }, 100);
    EXPECT_EQ(ran, c.expected);
    if (c.closeBeforeRun) {
      EXPECT_FALSE(handOver.post([&ran] { ran.push_back(9); }));
    }
  }
}

TEST(GuiHandOver, AWaitingThreadLearnsWhetherItsChangeWasApplied) {
  startApp();
  for (bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst);
    QObject receiver;
    GuiHandOver handOver(&receiver);
    std::atomic<int> result{-1};
    bool applied = false;
    std::thread loader([&] { result = handOver.postAndWait([&applied] { applied = true; }) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the change waits in the queue
    if (closeFirst) handOver.close();
    EXPECT_TRUE(vcltest::processUntil([&] { return result.load() != -1; }, 5000));
    loader.join();
    EXPECT_EQ(result.load(), closeFirst ? 0 : 1);
    EXPECT_EQ(applied, !closeFirst);
  }
}

}  // namespace
