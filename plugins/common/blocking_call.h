#pragma once
// A hub request made for a form: it runs on a thread of its own while the form's window keeps
// painting; the operator's input waits until the answer is in, as with a request made on the
// GUI thread itself.
//
// Easy to get wrong: hand-overs from the push thread are still applied while the request runs,
// so a caller never holds an iterator into a list that a pushed result may change.
#include <QApplication>
#include <QEventLoop>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace qarv::plugin {

template <class Fn>
auto CallOffGuiThread(Fn fn) -> decltype(fn()) {
  using Result = decltype(fn());
  Result result{};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = fn();
    done = true;
  });
  QApplication::setOverrideCursor(Qt::WaitCursor);
  while (!done) {
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  worker.join();
  QApplication::restoreOverrideCursor();
  return result;
}

}  // namespace qarv::plugin
