#include "platform/http/handshake_admission.h"

#include <algorithm>
#include <functional>

namespace qarv::http {
namespace {

constexpr double kBurstUnits = 2;

toolbelt::PlaceLimits strangersOf(double inAll, const HandshakePolicy& p) {
  toolbelt::PlaceLimits l;
  l.perPlace = p.perPlace;
  l.perBlock = p.perBlock;
  l.inAll = inAll * (1 - p.keptForProven);
  l.unitMs = 1000;
  l.burstUnits = kBurstUnits;
  l.quietPlace = p.quietHandshakes;
  l.quietBlock = p.quietBlockHandshakes;
  l.quietWindowMs = p.quietWindowMs;
  // A refused handshake costs nothing: only those taken count against a place's quiet.
  l.refusedAsksCount = false;
  l.keptForQuiet = p.keptForQuiet;
  l.seldomPlace = p.seldomHandshakes;
  l.seldomBlock = p.seldomBlockHandshakes;
  l.seldomWindowMs = p.seldomWindowMs;
  l.seldomFollowMs = p.seldomFollowMs;
  l.keptForSeldom = p.keptForSeldom;
  l.places = p.places;
  l.blocks = p.blocks;
  l.overflowPrefixes = p.newcomerPrefixes;
  return l;
}

// A proven place meets its own rate; the rate in all is the admission's.
toolbelt::PlaceLimits provenOf(double inAll, const HandshakePolicy& p) {
  toolbelt::PlaceLimits l = strangersOf(inAll, p);
  l.inAll = inAll;
  l.keptForQuiet = 0;
  l.keptForSeldom = 0;
  l.seldomPlace = l.seldomBlock = 0;
  l.blocks = 1;
  return l;
}

uint64_t keyOf(const std::string& place) { return std::hash<std::string>{}(place); }

}  // namespace

HandshakeAdmission::HandshakeAdmission(double inAll, const HandshakePolicy& policy)
    : inAll_(inAll),
      policy_(policy),
      strangers_(strangersOf(inAll, policy)),
      proven_(provenOf(inAll, policy)),
      provenAt_(policy.provenPlaces) {}

bool HandshakeAdmission::provenNow(const std::string& place, int64_t nowMs) {
  const int64_t* at = provenAt_.find(keyOf(place));
  return at && nowMs - *at <= policy_.provenForMs;
}

bool HandshakeAdmission::admit(const std::string& place, const std::string& block, int64_t nowMs) {
  const double burst = kBurstUnits * inAll_;
  if (!started_) {
    all_ = toolbelt::TokenBucket{burst, nowMs};
    started_ = true;
  }
  all_.refill(nowMs, inAll_ / 1000.0, burst);
  // The handshake that follows a seldom stranger's was paid for by it.
  const bool paid = strangers_.paidFor(place, block, nowMs);
  if (all_.tokens < 1 && !paid) return false;
  bool taken = false;
  if (provenNow(place, nowMs)) {
    const toolbelt::PlaceAnswer a = proven_.take(place, std::string(), nowMs);
    taken = a == toolbelt::PlaceAnswer::Taken;
  }
  // A stranger (or a proven place beyond the part kept) leaves the part kept for proven places; a
  // seldom one pays for the handshake that may follow it.
  int charged = 1;
  if (!taken) {
    if (!paid && all_.tokens < 1 + burst * policy_.keptForProven) return false;
    taken = strangers_.take(place, block, nowMs, nullptr, &charged) == toolbelt::PlaceAnswer::Taken;
  }
  if (taken) all_.tokens -= charged;
  return taken;
}

void HandshakeAdmission::proved(const std::string& place, int64_t nowMs) {
  const uint64_t key = keyOf(place);
  provenAt_.obtain(key) = nowMs;
  provenAt_.touch(key);
}

void HandshakeAdmission::reset(double inAll) {
  inAll_ = inAll;
  strangers_ = toolbelt::PlaceBounds<>(strangersOf(inAll, policy_));
  proven_ = toolbelt::PlaceBounds<>(provenOf(inAll, policy_));
  provenAt_.clear();
  started_ = false;
}

void HandshakeAdmission::setRate(double inAll) {
  inAll_ = inAll;
  strangers_.limits().inAll = strangersOf(inAll, policy_).inAll;
  proven_.limits().inAll = provenOf(inAll, policy_).inAll;
}

}  // namespace qarv::http
