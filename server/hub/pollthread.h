#pragma once
// A background thread that ends cooperatively: stop() clears its running flag, wakes it from its
// wait and joins it. The hub's polls are built on it, so none is ever killed while it holds a
// database connection.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class PollThread {
 public:
  PollThread() = default;
  ~PollThread() { stop(); }
  PollThread(const PollThread&) = delete;
  PollThread& operator=(const PollThread&) = delete;

  // Sets the running flag and runs `body` on a new thread; the body returns once running() is false.
  // Nothing happens while a thread already runs.
  void start(std::function<void(PollThread&)> body);
  // Clears the flag and waits for the thread to end. Safe to call more than once.
  void stop();

  bool running() const { return running_.load(std::memory_order_acquire); }
  // Sleeps for `duration` or until stop(); true while the thread should go on.
  bool sleepFor(std::chrono::milliseconds duration);

 private:
  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};
