#include "server/hub/pollthread.h"

void PollThread::start(std::function<void(PollThread&)> body) {
  if (thread_.joinable()) return;
  running_.store(true, std::memory_order_release);
  thread_ = std::thread([this, body = std::move(body)] { body(*this); });
}

void PollThread::stop() {
  {
    std::lock_guard lock(mutex_);
    running_.store(false, std::memory_order_release);
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool PollThread::sleepFor(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, duration, [this] { return !running(); });
  return running();
}
