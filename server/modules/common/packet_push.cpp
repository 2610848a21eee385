#include "server/modules/common/packet_push.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"
#include "platform/wirelink/session_packet.h"

namespace qarv::packet {

bool PushConnection::open(const std::string& address, int port, uint8_t module, const std::string& pushSecret,
                          int connectTimeoutMs, int sendTimeoutMs) {
  close();
  const std::vector<unsigned char> session = sessionPacket(module, pushSecret);
  if (session.empty()) return false;
  int sock = 0, err = 0;
  client_ = wirelink_tcp_client_open_ex(WIRELINK_AF_INET, address.c_str(), port, connectTimeoutMs, sendTimeoutMs,
                                        &sock, &err);
  if (client_ && !send(session.data(), static_cast<int>(session.size()))) close();
  return client_ != nullptr;
}

bool PushConnection::send(const unsigned char* packet, int length, int withinMs) {
  if (!client_) return false;
  int err = 0;
  return (withinMs < 0 ? wirelink_tcp_client_send(client_, packet, length, &err)
                       : wirelink_tcp_client_send_within(client_, packet, length, withinMs, &err)) == 0;
}

bool PushConnection::finish(int waitMs) {
  if (!client_) return false;
  int err = 0;
  const int rc = wirelink_tcp_client_finish(client_, waitMs, &err);
  close();
  return rc == WIRELINK_OK || rc == WIRELINK_E_TIMEOUT;
}

bool PushConnection::finishRead(int idleMs, const std::atomic<bool>* stop) {
  if (!client_) return false;
  int err = 0;
  auto keepGoing = [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 0 : 1; };
  const int rc = wirelink_tcp_client_finish_read(client_, idleMs, stop ? +keepGoing : nullptr,
                                                 const_cast<std::atomic<bool>*>(stop), &err);
  close();
  return rc == WIRELINK_OK;
}

void PushConnection::close() {
  if (client_) wirelink_tcp_client_close(client_);
  client_ = nullptr;
}

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// The first try runs on the worker of the request that made the push: an operator's client waits
// 5 s for each reply packet (as the hub's DefaultTimeout), so connect, send and close have 2 s of it
// together; what does not go through in that time is the retry thread's.
constexpr int kFirstTryMs = 2000;
constexpr int kRetryConnectMs = 2000;
constexpr int kSendMs = 5000;
constexpr int kFinishMs = 1000;
constexpr int kRetryTryMs = kRetryConnectMs + kSendMs + kFinishMs;
// Tries after the first: five in all over some seven seconds, long enough for a listener that is
// crowded for a moment or starting again, short enough that what it shows is still news.
const std::vector<int> kShippedWaitsMs = {500, 1000, 2000, 4000};
constexpr size_t kWaitingPerListener = 32;
constexpr size_t kWaitingInAll = 1024;
// Once nothing waits for this long, the thread ends; the next undelivered push starts it again.
constexpr int kIdleMs = 10000;

struct Push {
  PushTarget to;
  uint8_t module = 0;
  std::vector<Bytes> packets;
  const char* tag = "";
  uint64_t id = 0;  // in the outbox
};

// One try within `tryMs` in all: connect, the packets and the listener's close share it.
bool deliver(const Push& p, int connectMs, int tryMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(tryMs);
  auto left = [&](int atMost) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(ms, 0, atMost));
  };
  PushConnection c;
  if (!c.open(p.to.address, p.to.port, p.module, p.to.pushSecret, std::max(1, left(connectMs)),
              std::max(1, left(kSendMs))))
    return false;
  for (const Bytes& b : p.packets)
    if (!c.send(b.data(), static_cast<int>(b.size()), left(kSendMs))) return false;
  return c.finish(left(kFinishMs));
}

// The pushes waiting for another try, a line per listener, and the thread that tries them.
class Outbox {
 public:
  ~Outbox() {
    std::unique_lock<std::mutex> g(mu_);
    stop_ = true;
    cv_.notify_all();
    g.unlock();
    if (thread_.joinable()) thread_.join();
  }

  // The order is settled under the lock: a push finds its listener's line, or opens one that holds
  // it during its first try, so that a later push waits behind it whatever that try does.
  bool send(Push push) {
    const std::string key = push.to.address + "|" + std::to_string(push.to.port);
    Push first;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = lines_.find(key);
      if (it != lines_.end()) {  // behind those that wait, in order
        queue(it->second, std::move(push));
        return false;
      }
      Line& line = lines_[key];
      line.nextMs = kFirstTry;  // not the thread's while the first try runs
      queue(line, std::move(push));
      first = line.pushes.back();
    }
    const bool delivered = deliver(first, kFirstTryMs, kFirstTryMs);
    std::lock_guard<std::mutex> g(mu_);
    Line& line = lines_[key];
    if (!line.pushes.empty() && line.pushes.front().id == first.id) {
      if (delivered) {
        line.pushes.pop_front();
        --waiting_;
      } else {
        line.tries = 1;
      }
    }
    if (line.pushes.empty()) {
      lines_.erase(key);
      cv_.notify_all();
      return delivered;
    }
    // What came meanwhile follows at once; an undelivered first waits for its next try.
    line.nextMs = nowMs() + (line.tries == 1 ? waitBefore(1) : 0);
    if (!running_) {
      if (thread_.joinable()) thread_.join();  // ended, or about to
      running_ = true;
      thread_ = std::thread([this] { run(); });
    }
    cv_.notify_all();
    return delivered;
  }

  size_t waiting(const PushTarget& to) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = lines_.find(to.address + "|" + std::to_string(to.port));
    return it == lines_.end() ? 0 : it->second.pushes.size();
  }

  void setWaits(std::vector<int> waits, int logIntervalMs) {
    std::lock_guard<std::mutex> g(mu_);
    waits_ = waits.empty() ? kShippedWaitsMs : std::move(waits);
    undelivered_.setInterval(std::chrono::milliseconds(logIntervalMs));
  }

 private:
  struct Line {
    std::deque<Push> pushes;
    int tries = 0;  // of the first push
    int64_t nextMs = 0;
  };
  // The nextMs of a line whose first push has its first try on a request's worker.
  static constexpr int64_t kFirstTry = std::numeric_limits<int64_t>::max();

  static int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  }
  // The wait before try `n` (2 is the first again); -1 when there is none (mu_ held).
  int waitBefore(int tried) const {
    return tried >= 1 && tried <= static_cast<int>(waits_.size()) ? waits_[static_cast<size_t>(tried - 1)] : -1;
  }

  // Adds a push at the end of its line; past a bound the oldest waiting goes (mu_ held).
  void queue(Line& line, Push push) {
    push.id = ++pushes_;
    line.pushes.push_back(std::move(push));
    ++waiting_;
    if (line.pushes.size() > kWaitingPerListener) dropFront(line, "too many waiting");
    if (waiting_ > kWaitingInAll) {
      auto fullest = std::max_element(lines_.begin(), lines_.end(), [](const auto& a, const auto& b) {
        return a.second.pushes.size() < b.second.pushes.size();
      });
      dropFront(fullest->second, "too many waiting");
    }
  }

  void dropFront(Line& line, const char* why) {
    if (line.pushes.empty()) return;
    note(line.pushes.front(), 1, why);
    line.pushes.pop_front();
    --waiting_;
    line.tries = 0;
  }

  // One line a minute an address: floods of dead listeners cost no more (mu_ held).
  void note(const Push& p, size_t pushes, const char* why) {
    long count = 0;
    if (!undelivered_.pass(p.to.address, &count)) return;
    qarv_log(4, 0, p.tag, "%zu push(es) to %s:%d dropped (%s); %ld drop(s) for that address since the last line",
             pushes, p.to.address.c_str(), p.to.port, why, count);
  }

  void run() {
    std::unique_lock<std::mutex> g(mu_);
    int64_t idleSince = nowMs();
    while (!stop_) {
      auto next = lines_.end();
      for (auto it = lines_.begin(); it != lines_.end(); ++it)
        if (next == lines_.end() || it->second.nextMs < next->second.nextMs) next = it;
      const int64_t now = nowMs();
      if (next == lines_.end()) {
        if (now - idleSince >= kIdleMs) break;
        cv_.wait_for(g, std::chrono::milliseconds(kIdleMs));
        continue;
      }
      if (next->second.nextMs == kFirstTry) {  // every line waits for a first try: its end wakes us
        cv_.wait(g);
        continue;
      }
      if (next->second.nextMs > now) {
        cv_.wait_for(g, std::chrono::milliseconds(next->second.nextMs - now));
        continue;
      }
      const std::string key = next->first;
      const Push push = next->second.pushes.front();
      g.unlock();
      const bool delivered = deliver(push, kRetryConnectMs, kRetryTryMs);
      g.lock();
      auto it = lines_.find(key);
      // Dropped meanwhile (a line over its bound): the line goes on with its new first.
      if (it == lines_.end() || it->second.pushes.empty() || it->second.pushes.front().id != push.id) continue;
      Line& line = it->second;
      if (delivered) {
        line.pushes.pop_front();
        --waiting_;
        line.tries = 0;
        line.nextMs = nowMs();  // the next of the line at once
      } else if (const int wait = waitBefore(++line.tries); wait >= 0) {
        line.nextMs = nowMs() + wait;
      } else {
        // The listener is gone for now: what waits for it goes with the first.
        note(line.pushes.front(), line.pushes.size(), "not delivered");
        waiting_ -= line.pushes.size();
        line.pushes.clear();
      }
      if (line.pushes.empty()) lines_.erase(it);
      if (lines_.empty()) idleSince = nowMs();
    }
    running_ = false;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Line> lines_;
  size_t waiting_ = 0;
  uint64_t pushes_ = 0;
  std::vector<int> waits_ = kShippedWaitsMs;
  toolbelt::LogThrottle undelivered_{std::chrono::minutes(1)};
  std::thread thread_;
  bool running_ = false;
  bool stop_ = false;
};

Outbox& outbox() {
  static Outbox box;
  return box;
}

}  // namespace

bool sendPush(const PushTarget& to, uint8_t module, std::vector<std::vector<unsigned char>> packets,
              const char* logTag) {
  Push p;
  p.to = to;
  p.module = module;
  p.packets = std::move(packets);
  p.tag = logTag ? logTag : "";
  return outbox().send(std::move(p));
}

size_t pushesWaiting(const PushTarget& to) { return outbox().waiting(to); }

void setPushRetryWaits(std::vector<int> waitsMs, int logIntervalMs) { outbox().setWaits(std::move(waitsMs), logIntervalMs); }

}  // namespace qarv::packet
