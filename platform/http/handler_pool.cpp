#include "platform/http/handler_pool.h"

#include <chrono>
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
  return static_cast<int>(admitted_.size() + unproven_.size());
}

namespace {
// The WakeAfter scopes open on this thread, and the wakes they hold back.
thread_local int tlWakeScopes = 0;
thread_local int tlWakesOwed = 0;
}  // namespace

HandlerPool::WakeAfter::WakeAfter() { ++tlWakeScopes; }

HandlerPool::WakeAfter::~WakeAfter() {
  if (--tlWakeScopes > 0 || tlWakesOwed == 0) return;
  const int owed = tlWakesOwed;
  tlWakesOwed = 0;
  HandlerPool& pool = instance();
  if (owed == 1)
    pool.cv_.notify_one();
  else
    pool.cv_.notify_all();
}

bool HandlerPool::wakeOneLocked() {
  if (idle_ <= waking_ || waking_ > 0) return false;
  ++waking_;
  return true;
}

void HandlerPool::submit(std::function<void()> job, bool admitted, const std::string& address) {
  bool wake;
  {
    std::lock_guard lk(m_);
    (admitted ? admitted_ : unproven_).push(address, std::move(job));
    wake = wakeOneLocked();
  }
  if (!wake) return;
  // Signalled outside the pool's lock, and outside the caller's within a WakeAfter.
  if (tlWakeScopes > 0)
    ++tlWakesOwed;
  else
    cv_.notify_one();
}

bool HandlerPool::takeJob(std::function<void()>& job) { return admitted_.take(job) || unproven_.take(job); }

void HandlerPool::Lane::push(const std::string& address, std::function<void()> job) {
  auto& queue = byAddress[address];
  if (queue.empty()) turns.push_back(address);
  queue.push_back(std::move(job));
}

bool HandlerPool::Lane::take(std::function<void()>& job) {
  if (turns.empty()) return false;
  std::string address = std::move(turns.front());
  turns.pop_front();
  auto it = byAddress.find(address);
  job = std::move(it->second.front());
  it->second.pop_front();
  if (it->second.empty())
    byAddress.erase(it);
  else
    turns.push_back(std::move(address));  // its next job waits for the others' turns
  return true;
}

size_t HandlerPool::Lane::size() const {
  size_t n = 0;
  for (const auto& [address, queue] : byAddress) n += queue.size();
  return n;
}

void HandlerPool::work() {
  std::unique_lock lk(m_);
  while (true) {
    while (admitted_.turns.empty() && unproven_.turns.empty() && threads_ <= wanted_) {
      ++idle_;
      // Bounded, so that a wake lost on its way cannot leave jobs waiting for long.
      cv_.wait_for(lk, std::chrono::milliseconds(200));
      --idle_;
      if (waking_ > 0) --waking_;
    }
    std::function<void()> job;
    if (!takeJob(job)) break;  // a surplus thread
    // More jobs wait: the next thread is woken from here, not by the submitter.
    const bool wakeNext = (!admitted_.turns.empty() || !unproven_.turns.empty()) && wakeOneLocked();
    lk.unlock();
    if (wakeNext) cv_.notify_one();
    job();
    job = nullptr;  // its captures (an exchange) go before the thread waits again
    lk.lock();
    if (threads_ > wanted_) break;
  }
  --threads_;
}

}  // namespace qarv::http
