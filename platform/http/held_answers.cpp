#include "platform/http/held_answers.h"

#include <chrono>
#include <vector>

#include "platform/http/server.h"
#include "platform/toolbelt/steadyclock.h"

namespace qarv::http {

HeldAnswers& HeldAnswers::instance() {
  static HeldAnswers* held = new HeldAnswers();  // never destroyed: its thread may outlive main()
  return *held;
}

void HeldAnswers::hold(std::shared_ptr<Exchange> ex, int64_t dueMs) {
  {
    std::lock_guard lk(m_);
    due_.emplace(dueMs, std::move(ex));
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
  }
  cv_.notify_one();
}

void HeldAnswers::releaseAll() {
  std::multimap<int64_t, std::shared_ptr<Exchange>> all;
  {
    std::lock_guard lk(m_);
    all.swap(due_);
  }
  for (auto& [due, ex] : all) commitHeldAnswer(*ex);
}

size_t HeldAnswers::held() {
  std::lock_guard lk(m_);
  return due_.size();
}

void HeldAnswers::run() {
  std::unique_lock lk(m_);
  std::vector<std::shared_ptr<Exchange>> ready;
  while (true) {
    if (due_.empty()) {
      cv_.wait(lk);
      continue;
    }
    const int64_t next = due_.begin()->first;
    const int64_t now = toolbelt::steadyMs();
    if (next > now) {
      cv_.wait_for(lk, std::chrono::milliseconds(next - now));
      continue;
    }
    for (auto it = due_.begin(); it != due_.end() && it->first <= now;) {
      ready.push_back(std::move(it->second));
      it = due_.erase(it);
    }
    lk.unlock();
    for (auto& ex : ready) commitHeldAnswer(*ex);
    ready.clear();  // the exchanges go before the lock is taken again
    lk.lock();
  }
}

void commitHeldAnswer(Exchange& ex) {
  std::unique_lock lk(ex.m);
  if (ex.committed) return;
  ex.committed = true;
  if (ex.body == BodyKind::Undecided) ex.body = BodyKind::Buffer;
  ex.wake(lk);
}

}  // namespace qarv::http

extern "C" void hrequest_delay_answer(hrequest_t* req, int milliseconds) {
  using namespace qarv::http;
  if (!req || !req->ex || milliseconds <= 0) return;
  Exchange& ex = *req->ex;
  std::lock_guard lk(ex.m);
  ex.holdUntilMs = toolbelt::steadyMs() + milliseconds;
}
