#pragma once
// What the program decides of the server's mechanisms, handed over before httpd_run: the parts of the
// request memory kept for requests that proved something, how many handlers may wait for memory for
// their work, when freed memory goes back to the system, and how new TLS connections are taken. The
// defaults are the layer's own, for programs that decide none of it.
#include <cstdint>

#include "platform/http/handshake_admission.h"

namespace qarv::http {

struct ServePolicy {
  // Of the request memory in all (httpd_set_body_memory): the part only requests that proved a pair
  // or more take, and of that the part only those whose device proved at their address take
  // (httpd_head_verdict_t.proven 1 and 2).
  double keptForProven = 0.25;
  double keptForKnown = 0;
  // A handler waits up to workWaitMs for memory for its work (httpd_reserve_work_memory); at most
  // this part of the handler threads (one at least) wait at once, the others are refused at once.
  int64_t workWaitMs = 5000;
  double workWaitersShare = 1;
  // Freed request memory goes back to the system once trimAfterBytes were freed by requests that each
  // held largeFreeBytes or more (a small one's chunks are taken again by the next), at most every
  // trimEveryMs.
  uint64_t largeFreeBytes = 1ull << 20;
  uint64_t trimAfterBytes = 16ull << 20;
  int64_t trimEveryMs = 1000;
  // New TLS connections (handshake_admission.h), at the rate in all the host can do: measured with
  // the server's own certificate and key (handshakeMeasureMs of whole handshakes, both sides in one
  // thread), for pollingTimeForHandshakes of the polling threads' time, never below
  // handshakesInAllAtLeast; measured again every handshakeRemeasureMs while the host is idle (its
  // load below its cores), the best figure kept (0: only at the start).
  HandshakePolicy handshakes;
  int64_t handshakeMeasureMs = 100;
  double pollingTimeForHandshakes = 0.5;
  int handshakesInAllAtLeast = 200;
  int64_t handshakeRemeasureMs = 0;
};

// Taken by the next httpd_run.
void setServePolicy(const ServePolicy& policy);

// Large frees of request memory, counted for the trim (not locked: the owner serialises the calls).
class FreedMemory {
 public:
  // A request gave back `bytes` it held.
  void freed(uint64_t bytes, const ServePolicy& p) {
    if (bytes >= p.largeFreeBytes) large_ += bytes;
  }
  // Whether to trim now; then the count starts again.
  bool trimNow(int64_t nowMs, const ServePolicy& p) {
    if (large_ < p.trimAfterBytes || (trimmedMs_ != 0 && nowMs - trimmedMs_ < p.trimEveryMs)) return false;
    large_ = 0;
    trimmedMs_ = nowMs;
    return true;
  }
  uint64_t counted() const { return large_; }

 private:
  uint64_t large_ = 0;
  int64_t trimmedMs_ = 0;
};

// The rate in all of TLS handshakes from measures of one thread's: the best so far, and when to
// measure again (not locked).
class HandshakeRate {
 public:
  HandshakeRate() = default;
  HandshakeRate(const ServePolicy& p, unsigned pollingThreads) : policy_(&p), polling_(pollingThreads) {}
  // A measure of one thread's handshakes a second at `nowMs`: true when it raised the rate.
  bool measured(double oneThread, int64_t nowMs);
  // Whether to measure again at `nowMs`, the host `idle` or not.
  bool measureAgain(int64_t nowMs, bool idle) const;
  int rate() const { return rate_; }

 private:
  const ServePolicy* policy_ = nullptr;
  unsigned polling_ = 1;
  int rate_ = 0;
  int64_t measuredMs_ = 0;
};

}  // namespace qarv::http
