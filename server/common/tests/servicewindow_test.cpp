// The Run/Stop window on the offscreen platform: the buttons and Close reach the form's handlers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <cstdlib>

#include "server/common/servicewindow.h"

namespace {

class CountingWindow : public ServiceWindow {
 public:
  CountingWindow() : ServiceWindow("Title", 300, 60, "Run", "Stop", nullptr) {}
  void btnRunClick() override {
    ++runs;
    showRunning(true);
  }
  void btnStopClick() override {
    ++stops;
    showRunning(false);
  }
  int runs = 0;
  int stops = 0;
};

class ServiceWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "servicewindow_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
  }
};

TEST_F(ServiceWindowTest, StartsStoppedWithItsTitleAndSize) {
  CountingWindow w;
  EXPECT_EQ(w.windowTitle().toStdString(), "Title");
  EXPECT_EQ(w.size(), QSize(300, 60));
  EXPECT_EQ(w.btnRun->text().toStdString(), "Run");
  EXPECT_EQ(w.btnStop->text().toStdString(), "Stop");
  EXPECT_TRUE(w.btnRun->isEnabled());
  EXPECT_FALSE(w.btnStop->isEnabled());
  EXPECT_EQ(w.statusBar(), w.StatusBar1);
}

TEST_F(ServiceWindowTest, ButtonsReachTheFormsHandlers) {
  CountingWindow w;
  w.btnRun->click();
  EXPECT_EQ(w.runs, 1);
  EXPECT_FALSE(w.btnRun->isEnabled());
  EXPECT_TRUE(w.btnStop->isEnabled());
  w.btnStop->click();
  EXPECT_EQ(w.stops, 1);
  EXPECT_TRUE(w.btnRun->isEnabled());
  EXPECT_FALSE(w.btnStop->isEnabled());
}

TEST_F(ServiceWindowTest, CloseStopsOnlyARunningService) {
  CountingWindow w;
  w.FormClose();
  EXPECT_EQ(w.stops, 0);
  w.btnRunClick();
  QCloseEvent close;
  QApplication::sendEvent(&w, &close);
  EXPECT_TRUE(close.isAccepted());
  EXPECT_EQ(w.stops, 1);
  w.FormClose();
  EXPECT_EQ(w.stops, 1);
}

}  // namespace
