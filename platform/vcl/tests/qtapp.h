#pragma once
// One QApplication for the test program, on the offscreen platform (tests/support sets it).
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

namespace vcltest {

inline QApplication& app() {
  static int argc = 1;
  static char name[] = "vcl_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

// Runs the event loop until the condition holds or the time is up; true when it held.
inline bool processUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  app();
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Acts once on the first window of class T that shows: the active modal window when it is one, else a
// visible top-level window. Looked for every 10 ms from the event loop, so a form that loads before it
// opens (or a loaded machine) cannot make a fixed delay miss it.
template <class T>
void whenShown(std::function<void(T&)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    T* shown = dynamic_cast<T*>(QApplication::activeModalWidget());
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (shown) break;
      if (auto* form = dynamic_cast<T*>(w); form && form->isVisible()) shown = form;
    }
    if (!shown) return;
    timer->stop();
    timer->deleteLater();
    act(*shown);
  });
  timer->start();
}

}  // namespace vcltest
