#pragma once
// The turns at the password derivations. A check goes through up to three places, each with one rule:
// - delayed: a login whose name is being guessed (a delay, not from a known desk) spends its delay
//   first, in places of its own: kMaxDelayedChecks in all, kPlacesPerClaimant a name and an address;
//   beyond them it is refused;
// - waiting: a check that may be refused when busy takes a waiting place of its lane (logins from
//   known desks kMaxKnownDeskChecks, all others kMaxWaitingChecks), kPlacesPerClaimant a name and an
//   address; beyond them it is refused at once;
// - running: a turn covers the encoding and the derivation of one check; at most the concurrent
//   derivations run, a name and an address kTurnsPerClaimant a lane, and a waiting known desk that
//   may run takes a free turn before the others.
// Counts go by lane: a known desk's places and turns are never taken from elsewhere. A check that is
// no login (a password change, a new operator) counts in all and holds no share.
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/modules/admin/passwords.h"

namespace admin {

// What each place holds, and whether a check may take the next one. No lock of its own: the gate
// holds its mutex around every call.
class DerivationPlaces {
 public:
  enum Place { Delayed, Waiting, Running };
  explicit DerivationPlaces(int turns) : turns_(turns) {}

  bool mayDelay(const LoginClaim* claim) const;
  bool mayWait(const LoginClaim* claim) const;
  bool mayRun(const LoginClaim* claim) const;

  void take(const LoginClaim* claim, Place place);
  void give(const LoginClaim* claim, Place place);

  int held(Place place) const;  // both lanes
  int peak() const { return peak_; }

 private:
  using Shares = std::map<std::string, std::array<int, 3>>;  // by name or by address: a count a place
  static int laneOf(const LoginClaim* claim) { return claim && claim->knownDesk ? 1 : 0; }
  static int count(const Shares& shares, const std::string& key, Place place);
  static void add(Shares& shares, const std::string& key, Place place, int delta);
  // Whether the claim's name or address holds `atMost` of the place in its lane already.
  bool shareFull(const LoginClaim* claim, Place place, int atMost) const;
  // Whether the claim may run as far as the turns and its shares go, whoever else waits.
  bool turnFree(const LoginClaim* claim) const;

  const int turns_;
  int held_[2][3] = {};  // lane, place
  int peak_ = 0;
  Shares names_[2], addresses_[2];
  std::vector<const LoginClaim*> knownWaiting_;
};

class DerivationGate {
 public:
  // Takes a turn: false when the check was refused (no place) or no turn came within `wait`.
  bool enter(std::chrono::milliseconds wait, const LoginClaim* claim, bool refusable);
  void leave(const LoginClaim* claim);
  DerivationFigures figures();

 private:
  bool spendDelay(std::unique_lock<std::mutex>& lock, const LoginClaim* claim);
  bool awaitTurn(std::unique_lock<std::mutex>& lock, const LoginClaim* claim, std::chrono::milliseconds wait);

  std::mutex mutex_;
  std::condition_variable free_;
  DerivationPlaces places_{concurrentDerivations()};
};

}  // namespace admin
