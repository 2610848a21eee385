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

int HandlerPool::waiting() {
  std::lock_guard lk(m_);
  size_t n = admitted_.size();
  for (const auto& [address, queue] : byAddress_) n += queue.size();
  return static_cast<int>(n);
}

void HandlerPool::submit(std::function<void()> job, bool admitted, const std::string& address) {
  {
    std::lock_guard lk(m_);
    if (admitted) {
      admitted_.push_back(std::move(job));
    } else {
      auto& queue = byAddress_[address];
      if (queue.empty()) turns_.push_back(address);
      queue.push_back(std::move(job));
    }
  }
  cv_.notify_one();
}

bool HandlerPool::takeJob(std::function<void()>& job) {
  if (!admitted_.empty()) {
    job = std::move(admitted_.front());
    admitted_.pop_front();
    return true;
  }
  if (turns_.empty()) return false;
  std::string address = std::move(turns_.front());
  turns_.pop_front();
  auto it = byAddress_.find(address);
  job = std::move(it->second.front());
  it->second.pop_front();
  if (it->second.empty())
    byAddress_.erase(it);
  else
    turns_.push_back(std::move(address));  // its next job waits for the others' turns
  return true;
}

void HandlerPool::work() {
  std::unique_lock lk(m_);
  while (true) {
    cv_.wait(lk, [this] { return !admitted_.empty() || !turns_.empty() || threads_ > wanted_; });
    std::function<void()> job;
    if (!takeJob(job)) break;  // a surplus thread
    lk.unlock();
    job();
    job = nullptr;  // its captures (an exchange) go before the thread waits again
    lk.lock();
    if (threads_ > wanted_) break;
  }
  --threads_;
}

}  // namespace qarv::http
