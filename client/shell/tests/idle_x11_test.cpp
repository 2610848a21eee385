// The idle lock's clock on a real X server: the session's idle time comes from the screen-saver
// extension and grows while nobody types; the lock's threshold is met by the X idle time alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include "client/shell/idleclock.h"

TEST(ClientIdleClockX11, TheSessionsIdleTimeComesFromTheXServer) {
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char name[] = "client_idle_x11_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  IdleClock clock;
  ASSERT_TRUE(clock.fromScreenSaver());
  const unsigned first = clock.idleMilliseconds();
  QThread::msleep(1500);
  const unsigned later = clock.idleMilliseconds();
  EXPECT_GE(later, first + 1000);
}
