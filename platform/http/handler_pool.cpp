#include "platform/http/handler_pool.h"

#include <algorithm>
#include <chrono>
#include <memory>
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
  if (!idle_.empty()) {
    Worker* w = idle_.back();
    idle_.pop_back();
    lk.unlock();
    w->job = std::move(job);  // the worker reads it only after the release below
    w->ready.release();
    return;
  }
  lk.unlock();
  auto w = std::make_unique<Worker>();
  w->job = std::move(job);
  std::thread([this, w = w.get()] { work(w); }).detach();
  w.release();  // the thread owns it now
}

void HandlerPool::work(Worker* self) {
  while (true) {
    self->job();
    self->job = nullptr;  // the job's captures (an exchange) go before the thread waits again
    {
      std::lock_guard lk(m_);
      idle_.push_back(self);
    }
    if (self->ready.try_acquire_for(kIdleLife)) continue;
    std::unique_lock lk(m_);
    auto it = std::find(idle_.begin(), idle_.end(), self);
    if (it != idle_.end()) {
      idle_.erase(it);
      break;
    }
    // Taken off the stack just as the wait ended: a job is on its way.
    lk.unlock();
    self->ready.acquire();
  }
  delete self;
}

}  // namespace qarv::http
