#pragma once
// How long the user has given no input: the X screen saver's idle time of the whole session
// where the X server offers it, else the time since the last key or mouse event the client saw.
#include <QElapsedTimer>
#include <QObject>
#include <functional>

class IdleClock : public QObject {
 public:
  explicit IdleClock(QObject* parent = nullptr);
  ~IdleClock() override;

  // Milliseconds without input.
  unsigned idleMilliseconds();
  // True when the session's idle time comes from the X server.
  bool fromScreenSaver() const { return display_ != nullptr; }
  // Tests: a source of the idle milliseconds in place of both.
  void setSource(std::function<unsigned()> source) { source_ = std::move(source); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void* display_ = nullptr;  // the X display, when the screen-saver extension answers
  QElapsedTimer lastInput_;
  std::function<unsigned()> source_;
};
