#include "platform/http/handler_pool.h"

#include <chrono>
#include <thread>

namespace qarv::http {

namespace {
// An idle thread ends after this long without work; a busy server keeps its threads.
constexpr auto kIdleLife = std::chrono::seconds(30);
}  // namespace

HandlerPool& HandlerPool::instance() {
  static HandlerPool* pool = new HandlerPool();  // never destroyed: its threads may outlive main()
  return *pool;
}

void HandlerPool::submit(std::function<void()> job) {
  std::unique_lock lk(m_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size()) {
    cv_.notify_one();
    return;
  }
  lk.unlock();
  std::thread([this] { work(); }).detach();
}

void HandlerPool::work() {
  std::unique_lock lk(m_);
  while (true) {
    if (jobs_.empty()) {
      ++idle_;
      bool woken = cv_.wait_for(lk, kIdleLife, [&] { return !jobs_.empty(); });
      --idle_;
      if (!woken) return;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lk.unlock();
    job();
    job = nullptr;  // the job's captures (an exchange) go before the thread waits again
    lk.lock();
  }
}

}  // namespace qarv::http
