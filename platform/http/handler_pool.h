#pragma once
// A fixed number of threads that run request handlers. Jobs wait in a queue when every thread is
// busy; the connection of a waiting job rests suspended in libmicrohttpd, so a crowd of clients costs
// memory for their requests but no thread each. The threads live as long as the process (a handler
// may still run while it exits); setThreads() starts more or lets the surplus end once idle.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qarv::http {

class HandlerPool {
 public:
  static HandlerPool& instance();
  void setThreads(int count);
  // Jobs of admitted connections (sessions under way) run before those of connections that proved
  // nothing yet; within each, jobs take turns by their peer's counted address: a crowd, proven or not,
  // queues behind itself, not ahead of a client from elsewhere.
  void submit(std::function<void()> job, bool admitted = true, const std::string& address = std::string());
  // While one lives on a thread, the jobs that thread submits wake their handler threads only when it
  // ends. Made before the caller takes a lock its jobs take too (an exchange's), it lets the woken
  // handlers find that lock free instead of waking only to wait for it.
  class WakeAfter {
   public:
    WakeAfter();
    ~WakeAfter();
    WakeAfter(const WakeAfter&) = delete;
    WakeAfter& operator=(const WakeAfter&) = delete;
  };
  int threads();
  // Jobs waiting for a thread now.
  int waiting();

 private:
  HandlerPool() = default;
  void work();

  std::mutex m_;
  std::condition_variable cv_;
  bool takeJob(std::function<void()>& job);  // under m_

  // Jobs waiting, by address, and the addresses in the order of their turns.
  struct Lane {
    std::unordered_map<std::string, std::deque<std::function<void()>>> byAddress;
    std::deque<std::string> turns;
    void push(const std::string& address, std::function<void()> job);
    bool take(std::function<void()>& job);
    size_t size() const;
  };
  Lane admitted_, unproven_;
  int threads_ = 0;  // running
  int wanted_ = 0;
  // Threads waiting for a job, and wakes sent to them not yet taken up. A submitter wakes one only when
  // no wake is on its way: the woken thread wakes the next while jobs remain, so the few polling threads
  // that submit make one wake-up per burst, not one per job, however many threads wait.
  int idle_ = 0;
  int waking_ = 0;
  bool wakeOneLocked();  // under m_: whether the caller is to wake a thread (counted)
};

}  // namespace qarv::http
