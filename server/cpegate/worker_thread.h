#pragma once
// A background thread that ends cooperatively: stop() clears its running flag, wakes it from its
// wait and joins it, so no poll is cut off while it holds a database connection.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread() { stop(); }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Runs body on a new thread with the running flag set; nothing when one runs already.
  void start(std::function<void(WorkerThread&)> body) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) return;
    running_ = true;
    thread_ = std::thread([this, body = std::move(body)] { body(*this); });
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }
  bool running() const { return running_.load(); }
  // Sleeps for the duration or until stop(); true while the thread should go on.
  bool sleepFor(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, duration, [this] { return !running_.load(); });
    return running_.load();
  }

 private:
  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};
