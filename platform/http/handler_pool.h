#pragma once
// A fixed number of threads that run request handlers. Jobs wait in a queue when every thread is
// busy; the connection of a waiting job rests suspended in libmicrohttpd, so a crowd of clients costs
// memory for their requests but no thread each. The threads live as long as the process (a handler
// may still run while it exits); setThreads() starts more or lets the surplus end once idle.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace qarv::http {

class HandlerPool {
 public:
  static HandlerPool& instance();
  void setThreads(int count);
  // Jobs of admitted connections (sessions under way) run before those of connections that proved
  // nothing yet, so that a crowd of the latter does not queue ahead of the former.
  void submit(std::function<void()> job, bool admitted = false);
  int threads();

 private:
  HandlerPool() = default;
  void work();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> admittedJobs_, jobs_;
  int threads_ = 0;  // running
  int wanted_ = 0;
};

}  // namespace qarv::http
