#pragma once
// Answers held back until their time (hrequest_delay_answer): the handler has returned and its thread is
// free; the answer waits here, the connection resting suspended in libmicrohttpd, until one timer
// thread lets it go. A slowed client thus costs a suspended connection, never a handler thread.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace qarv::http {

struct Exchange;

class HeldAnswers {
 public:
  static HeldAnswers& instance();
  // The exchange's answer goes out at `dueMs` (steady milliseconds).
  void hold(std::shared_ptr<Exchange> ex, int64_t dueMs);
  // Lets every held answer go at once (the server stops: each is then closed, not answered).
  void releaseAll();
  size_t held();

 private:
  HeldAnswers() = default;
  void run();

  std::mutex m_;
  std::condition_variable cv_;
  std::multimap<int64_t, std::shared_ptr<Exchange>> due_;
  bool started_ = false;
};

// Commits a handler's answer that was held back (the lock of the exchange not held).
void commitHeldAnswer(Exchange& ex);

}  // namespace qarv::http
