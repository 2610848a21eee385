#pragma once
// Threads that run request handlers, kept for the next request instead of one new thread per request
// (creating and ending a thread per request costs more than a small CWMP exchange). Every job gets a
// thread at once: when none is idle a new one is started, so a handler that blocks never holds up another.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace qarv::http {

class HandlerPool {
 public:
  static HandlerPool& instance();
  void submit(std::function<void()> job);

 private:
  HandlerPool() = default;
  void work();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  size_t idle_ = 0;
};

}  // namespace qarv::http
