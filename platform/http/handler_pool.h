#pragma once
// Threads that run request handlers, kept for the next request instead of one new thread per request
// (creating and ending a thread per request costs more than a small CWMP exchange). Every job gets a
// thread at once: when none is idle a new one is started, so a handler that blocks never holds up another.
// A job is handed to one idle thread, which alone is woken (the most recently idle: its stack is warm);
// the threads do not share a condition variable, whose mutex every waking thread would contend for.
#include <functional>
#include <mutex>
#include <semaphore>
#include <vector>

namespace qarv::http {

class HandlerPool {
 public:
  static HandlerPool& instance();
  void submit(std::function<void()> job);

 private:
  struct Worker {
    std::binary_semaphore ready{0};  // released once `job` is set
    std::function<void()> job;
  };

  HandlerPool() = default;
  void work(Worker* self);

  std::mutex m_;
  std::vector<Worker*> idle_;  // a stack: the last to become idle is taken first
};

}  // namespace qarv::http
