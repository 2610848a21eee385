#pragma once
// Handing work over to the GUI thread: queued calls to a receiver object that run in the order
// they were made. Once closed (the window is going), every later hand-over, and every one still
// waiting in the queue, is dropped.
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

class GuiHandOver {
 public:
  // `receiver` lives in the GUI thread and outlives this object or is deleted after close().
  explicit GuiHandOver(QObject* receiver);
  ~GuiHandOver() { close(); }
  GuiHandOver(const GuiHandOver&) = delete;
  GuiHandOver& operator=(const GuiHandOver&) = delete;

  // Queues `work`; returns at once. False when closed. Any thread.
  bool post(std::function<void()> work);
  // Queues `work` and waits until it ran; false when it was dropped. Never on the GUI thread.
  bool postAndWait(std::function<void()> work);
  // Drops everything from now on. GUI thread.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  QObject* receiver_;
  bool closed_ = false;
  std::shared_ptr<bool> open_;  // read by queued calls on the GUI thread
};
