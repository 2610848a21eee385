// Request memory: bodies and their handlers' work under one bound; freed memory trimmed.
#include "platform/http/server.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/http/handler_pool.h"
#include "platform/http/server_parts.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/steadyclock.h"

namespace qarv::http {

MemoryShares Server::memoryShares() const {
  MemoryShares m;
  m.total = active_.bodyMemory;
  m.perAddress = active_.bodyMemoryPerAddress ? active_.bodyMemoryPerAddress : std::max<uint64_t>(m.total / 4, 1);
  m.keptForProven = static_cast<uint64_t>(static_cast<double>(m.total) * std::clamp(policy_.keptForProven, 0.0, 1.0));
  m.keptForKnown = static_cast<uint64_t>(static_cast<double>(m.total) * std::clamp(policy_.keptForKnown, 0.0, 1.0));
  return m;
}

// Buffers that hold what came are memory held, a length declared is not: a crowd of heads that declare
// large bodies and send none holds nothing. Requests that proved nothing at their head never take the
// part kept for proven ones, so proven CPEs keep being served while strangers fill the rest.
bool Server::reserveBody(Exchange& ex, uint64_t bytes) {
  uint64_t taken = 0;
  MemoryShares m;
  {
    std::lock_guard lk(bodyMu_);
    m = memory_.shares();
    taken = memory_.take(ex.conn->share, ex.proof, ex.reserved, bytes, false);
    ex.reserved += taken;
  }
  if (taken == 0) noteMemoryBound(ex, m, "request bodies on their way");
  return taken != 0;
}

// Of the handler threads only a part waits for room at once: the others answer at once, so that
// requests whose work finds no room never hold every thread.
bool Server::reserveWork(Exchange& ex, uint64_t bytes) {
  const int64_t until = toolbelt::steadyMs() + policy_.workWaitMs;
  MemoryShares m;
  bool waited = false, waitersFull = false;
  const int mayWait = std::max(1, static_cast<int>(policy_.workWaitersShare * HandlerPool::instance().threads()));
  {
    std::unique_lock lk(bodyMu_);
    m = memory_.shares();
    while (true) {
      if (uint64_t taken = memory_.take(ex.conn->share, ex.proof, ex.reserved, bytes, true)) {
        ex.reserved += taken;
        if (waited) --workWaiters_;
        return true;
      }
      const int64_t left = until - toolbelt::steadyMs();
      waitersFull = !waited && workWaiters_ >= mayWait;
      if (left <= 0 || stopping_ || waitersFull) break;
      if (!waited) ++workWaiters_;
      waited = true;
      bodyCv_.wait_for(lk, std::chrono::milliseconds(left));
    }
    if (waited) --workWaiters_;
  }
  noteMemoryBound(ex, m, waitersFull ? "the handlers' work on request bodies, with as many handlers waiting for room as may,"
                                     : "the handlers' work on request bodies");
  return false;
}

void Server::noteMemoryBound(const Exchange& ex, const MemoryShares& m, const char* what) {
  std::string line = std::string(what) + " reached their memory bound, bodies and their work in all (" + std::to_string(m.total >> 20) +
                     " MiB in all, " + std::to_string((m.total - m.keptForProven) >> 20) +
                     " MiB of it for requests that proved nothing, " + std::to_string(m.perAddress >> 20) +
                     " MiB for one address); the last from " + ex.conn->address + ": answered 503";
  noteRefusal(Refusal::BodyMemory, line.c_str());
}

void Server::releaseBody(Exchange& ex) {
  {
    std::lock_guard lk(bodyMu_);
    if (ex.reserved == 0) return;
    memory_.give(ex.conn->share, ex.proof, ex.reserved);
    freed_.freed(ex.reserved, policy_);
    ex.reserved = 0;
  }
  bodyCv_.notify_all();
}

int Server::workWaiting() {
  std::lock_guard lk(bodyMu_);
  return workWaiters_;
}

uint64_t Server::bodyMemoryHeld() {
  std::lock_guard lk(bodyMu_);
  return memory_.held();
}

// Freed request memory goes back to the system once a while: the allocator keeps the pages of freed
// chunks and parses for its next requests otherwise, and a crowd's peak would stay resident.
void Server::trimFreedMemory(int64_t now) {
  {
    std::lock_guard lk(bodyMu_);
    if (!freed_.trimNow(now, policy_)) return;
  }
  malloc_trim(0);
}

}  // namespace qarv::http
