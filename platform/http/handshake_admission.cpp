#include "platform/http/handshake_admission.h"

#include <algorithm>

namespace qarv::http {

HandshakeAdmission::HandshakeAdmission(double inAll, const HandshakePolicy& policy)
    : inAll_(inAll), policy_(policy), places_(policy.places), blocks_(policy.blocks) {}

void HandshakeAdmission::Bucket::refill(int64_t nowMs, double perMs, double most) {
  if (nowMs > atMs) tokens = std::min(most, tokens + static_cast<double>(nowMs - atMs) * perMs);
  atMs = std::max(atMs, nowMs);
}

HandshakeAdmission::Place& HandshakeAdmission::placeOf(toolbelt::BoundedMap<std::string, Place>& table,
                                                       const std::string& key, double rate, double quiet,
                                                       int64_t nowMs) {
  bool inserted = false;
  Place& p = table.obtain(key, &inserted);
  if (inserted) {
    p.rate = Bucket{2 * rate, nowMs};
    p.quiet = Bucket{quiet, nowMs};
  } else {
    table.touch(key);
    p.rate.refill(nowMs, rate / 1000.0, 2 * rate);
    p.quiet.refill(nowMs, quiet / static_cast<double>(policy_.quietWindowMs), quiet);
  }
  return p;
}

bool HandshakeAdmission::admit(const std::string& place, const std::string& block, int64_t nowMs) {
  Place& own = placeOf(places_, place, policy_.perPlace, policy_.quietHandshakes, nowMs);
  Place* group = block.empty() ? nullptr
                               : &placeOf(blocks_, block, policy_.perBlock, policy_.quietBlockHandshakes, nowMs);
  const double burst = 2 * inAll_;
  if (!allStarted_) {
    all_ = Bucket{burst, nowMs};
    allStarted_ = true;
  }
  all_.refill(nowMs, inAll_ / 1000.0, burst);
  if (own.rate.tokens < 1 || (group && group->rate.tokens < 1)) return false;
  const bool quiet = own.quiet.tokens >= 1 && (!group || group->quiet.tokens >= 1);
  const double floor = quiet ? 0 : burst * policy_.keptForQuiet;
  if (all_.tokens < 1 + floor) return false;
  all_.tokens -= 1;
  for (Place* p : {&own, group}) {
    if (!p) continue;
    p->rate.tokens -= 1;
    p->quiet.tokens = std::max(0.0, p->quiet.tokens - 1);
  }
  return true;
}

void HandshakeAdmission::reset(double inAll) {
  inAll_ = inAll;
  places_.clear();
  blocks_.clear();
  allStarted_ = false;
}

}  // namespace qarv::http
