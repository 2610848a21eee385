#include "platform/http/handler_pool.h"

#include <thread>

namespace qarv::http {

HandlerPool& HandlerPool::instance() {
  static HandlerPool* pool = new HandlerPool();  // never destroyed: its threads may outlive main()
  return *pool;
}

void HandlerPool::setThreads(int count) {
  std::unique_lock lk(m_);
  wanted_ = count < 1 ? 1 : count;
  while (threads_ < wanted_) {
    ++threads_;
    std::thread([this] { work(); }).detach();
  }
  lk.unlock();
  cv_.notify_all();  // a surplus thread that waits notices it
}

int HandlerPool::threads() {
  std::lock_guard lk(m_);
  return threads_;
}

void HandlerPool::submit(std::function<void()> job, bool admitted) {
  {
    std::lock_guard lk(m_);
    (admitted ? admittedJobs_ : jobs_).push_back(std::move(job));
  }
  cv_.notify_one();
}

void HandlerPool::work() {
  std::unique_lock lk(m_);
  while (true) {
    cv_.wait(lk, [this] { return !admittedJobs_.empty() || !jobs_.empty() || threads_ > wanted_; });
    auto& queue = admittedJobs_.empty() ? jobs_ : admittedJobs_;
    if (queue.empty()) break;  // a surplus thread
    std::function<void()> job = std::move(queue.front());
    queue.pop_front();
    lk.unlock();
    job();
    job = nullptr;  // its captures (an exchange) go before the thread waits again
    lk.lock();
    if (threads_ > wanted_) break;
  }
  --threads_;
}

}  // namespace qarv::http
