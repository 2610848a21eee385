#include "server/modules/admin/derivation_gate.h"

#include <algorithm>
#include <thread>

namespace admin {

int DerivationPlaces::count(const Shares& shares, const std::string& key, Place place) {
  auto it = shares.find(key);
  return it == shares.end() ? 0 : it->second[place];
}

void DerivationPlaces::add(Shares& shares, const std::string& key, Place place, int delta) {
  auto& counts = shares[key];
  counts[place] += delta;
  if (counts[Delayed] == 0 && counts[Waiting] == 0 && counts[Running] == 0) shares.erase(key);
}

bool DerivationPlaces::shareFull(const LoginClaim* claim, Place place, int atMost) const {
  if (!claim) return false;
  const int lane = laneOf(claim);
  return count(names_[lane], claim->name, place) >= atMost || count(addresses_[lane], claim->address, place) >= atMost;
}

bool DerivationPlaces::mayDelay(const LoginClaim* claim) const {
  return held(Delayed) < kMaxDelayedChecks && !shareFull(claim, Delayed, kPlacesPerClaimant);
}

bool DerivationPlaces::mayWait(const LoginClaim* claim) const {
  const int lane = laneOf(claim);
  return held_[lane][Waiting] < (lane == 1 ? kMaxKnownDeskChecks : kMaxWaitingChecks) &&
         !shareFull(claim, Waiting, kPlacesPerClaimant);
}

bool DerivationPlaces::turnFree(const LoginClaim* claim) const {
  return held(Running) < turns_ && !shareFull(claim, Running, kTurnsPerClaimant);
}

bool DerivationPlaces::mayRun(const LoginClaim* claim) const {
  if (!turnFree(claim)) return false;
  if (laneOf(claim) == 1) return true;
  return std::none_of(knownWaiting_.begin(), knownWaiting_.end(), [this](const LoginClaim* k) { return turnFree(k); });
}

void DerivationPlaces::take(const LoginClaim* claim, Place place) {
  const int lane = laneOf(claim);
  ++held_[lane][place];
  if (place == Running) peak_ = std::max(peak_, held(Running));
  if (!claim) return;
  add(names_[lane], claim->name, place, 1);
  add(addresses_[lane], claim->address, place, 1);
  if (place == Waiting && lane == 1) knownWaiting_.push_back(claim);
}

void DerivationPlaces::give(const LoginClaim* claim, Place place) {
  const int lane = laneOf(claim);
  --held_[lane][place];
  if (!claim) return;
  add(names_[lane], claim->name, place, -1);
  add(addresses_[lane], claim->address, place, -1);
  if (place == Waiting && lane == 1) knownWaiting_.erase(std::find(knownWaiting_.begin(), knownWaiting_.end(), claim));
}

int DerivationPlaces::held(Place place) const { return held_[0][place] + held_[1][place]; }

bool DerivationGate::enter(std::chrono::milliseconds wait, const LoginClaim* claim, bool refusable) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!spendDelay(lock, claim)) return false;
  if (refusable && !places_.mayWait(claim)) return false;
  return awaitTurn(lock, claim, wait);
}

// Outside the waiting places, so that a slowed name never fills the queue of everyone.
bool DerivationGate::spendDelay(std::unique_lock<std::mutex>& lock, const LoginClaim* claim) {
  if (!claim || claim->knownDesk || claim->delay <= std::chrono::milliseconds::zero()) return true;
  if (!places_.mayDelay(claim)) return false;
  places_.take(claim, DerivationPlaces::Delayed);
  lock.unlock();
  std::this_thread::sleep_for(claim->delay);
  lock.lock();
  places_.give(claim, DerivationPlaces::Delayed);
  return true;
}

bool DerivationGate::awaitTurn(std::unique_lock<std::mutex>& lock, const LoginClaim* claim,
                               std::chrono::milliseconds wait) {
  places_.take(claim, DerivationPlaces::Waiting);
  const bool turn = free_.wait_for(lock, wait, [&] { return places_.mayRun(claim); });
  places_.give(claim, DerivationPlaces::Waiting);
  if (!turn) {
    // A known desk that gave up may have held back the others.
    free_.notify_all();
    return false;
  }
  places_.take(claim, DerivationPlaces::Running);
  return true;
}

void DerivationGate::leave(const LoginClaim* claim) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    places_.give(claim, DerivationPlaces::Running);
  }
  // Waiters differ in what they wait for (their shares, the known desks' lane).
  free_.notify_all();
}

DerivationFigures DerivationGate::figures() {
  std::lock_guard<std::mutex> lock(mutex_);
  DerivationFigures f;
  f.peak = places_.peak();
  f.waiting = places_.held(DerivationPlaces::Waiting);
  f.delayed = places_.held(DerivationPlaces::Delayed);
  return f;
}

}  // namespace admin
