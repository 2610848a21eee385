#pragma once
// Sessions kept beyond their HTTP connection: the InformResponse sets a cookie naming the session, and
// a CPE that comes back on a new connection with it continues where it was. The cookie holds only from
// the address it was issued to, and only for a while: a session whose CPE is to ask next is forgotten
// once idle longer than its idle time (the endpoint's, or the longer one its CPE asked for); one that
// waits for its CPE's answer to an RPC holds to the cookie's end (a CPE may restart its radio or WAN
// before it answers, on a new connection); none outlives its absolute lifetime (a CPE that needs longer
// proves its pair again). Bounded, and no address (an IPv6 peer by its /64) holds more than its share
// of the bound: a crowd at one address leaves the others their cookies; a full store or share gives
// no cookie (its session lives on its connection) and says so in the log once a minute. Only a
// session with work needs a place (the caller keeps no session without a device). Forgetting costs
// a few steps per call, never a walk of the store.
// Held in shards by token, each with its lock: sessions of different CPEs rarely wait for each other.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/cpegate/session.h"

class SessionStore {
 public:
  using Clock = std::chrono::steady_clock;
  // The store's bound, and an address's share of it: a sixteenth of the endpoint's (a carrier NAT's
  // thousands of CPEs in session at once fit in it).
  static constexpr size_t kCapacity = 100000;
  static constexpr size_t kAddressShare = kCapacity / 16;
  explicit SessionStore(size_t capacity = kCapacity, size_t addressShare = kAddressShare)
      : capacity_(capacity), addressShare_(std::clamp<size_t>(addressShare, 1, capacity > 0 ? capacity : 1)) {}

  static constexpr Clock::duration kAbsoluteLifetime = std::chrono::minutes(5);

  void setLifetime(std::chrono::seconds lifetime) { lifetime_ = lifetime; }
  // The idle time of a session whose CPE told its own session timeout (CWMP SessionTimeout, seconds;
  // 0 when it told none): never below the endpoint's, never beyond the absolute lifetime.
  Clock::duration idleTimeFor(unsigned cpeSessionTimeout) const;
  // Keeps the session of the CPE at `address` under a new random token and gives the token; empty when
  // the store or the address's share is full or no random bytes could be had (the session then lives
  // on its connection only).
  // idle: its idle time (zero: the endpoint's).
  std::string keep(const std::shared_ptr<HostData>& session, const std::string& address,
                   Clock::time_point now = Clock::now(), Clock::duration idle = Clock::duration::zero());
  // The live session of the token brought from `address` (its idle time starts again); none when
  // unknown, expired or brought from another address.
  std::shared_ptr<HostData> find(const std::string& token, const std::string& address,
                                 Clock::time_point now = Clock::now());
  // A request of the session was answered: its idle time starts again, and while the ACS waits for the
  // CPE's answer to an RPC the cookie holds to its end.
  void served(const std::string& token, bool awaitingAnswer, Clock::time_point now = Clock::now());
  void drop(const std::string& token);
  // Forgets the sessions whose time is over (at most kExpiriesPerCall a shard), whether or not another
  // session is kept: a session's proof (its clear password) goes with it. A poll calls it.
  void forgetExpired(Clock::time_point now = Clock::now());
  void clear();
  size_t size();
  size_t heldAt(const std::string& address);  // sessions of the address's share

  // Sessions forgotten for their time at most per call (of the token's shard): the rest go in later
  // calls, or, when the store is full, one from each shard in turn until there is room.
  static constexpr size_t kExpiriesPerCall = 32;
  static constexpr size_t kShards = 16;
  static constexpr std::chrono::milliseconds kSweepEvery{100};
  static_assert(kExpiriesPerCall > kShards, "a sweep takes one a shard of a call's share");

 private:
  using Expiries = std::multimap<Clock::time_point, std::string>;
  struct Entry {
    std::shared_ptr<HostData> session;
    std::string address;  // the CPE's, when the cookie was issued
    std::string counted;  // the share it is counted in
    Clock::time_point kept;
    Clock::time_point used;
    Clock::duration idle;
    bool awaitingAnswer = false;
    Expiries::iterator expiry;
  };
  using Entries = std::unordered_map<std::string, Entry>;
  struct Shard {
    std::mutex mutex;
    Entries entries;
    Expiries expiries;  // every entry's time of expiry, soonest first
  };
  Shard& shardOf(const std::string& token) { return shards_[std::hash<std::string>()(token) % kShards]; }
  Clock::time_point expiryOf(const Entry& e) const;
  void reindex(Shard& shard, Entries::iterator it);
  // Each erase hands its session to `gone`, let go after the lock: a session's end is logged then.
  void erase(Shard& shard, Entries::iterator it, std::shared_ptr<HostData>& gone);
  void dropExpired(Shard& shard, Clock::time_point now, size_t most, std::vector<std::shared_ptr<HostData>>& gone);

  // Takes a place of the address's share; false when it is full.
  bool takeShare(const std::string& counted);
  void leaveShare(const std::string& counted);

  size_t capacity_;
  size_t addressShare_;
  // Sessions held of each address, in shards by address: a share's count waits for no other's.
  struct Shares {
    std::mutex mutex;
    std::unordered_map<std::string, size_t> held;
  };
  Shares& sharesOf(const std::string& counted) { return shares_[std::hash<std::string>()(counted) % kShards]; }
  std::array<Shares, kShards> shares_;
  Clock::duration lifetime_ = std::chrono::seconds(30);
  std::atomic<size_t> count_{0};
  std::atomic<Clock::rep> lastSweep_{0};  // when every shard was last swept (the clock's ticks)
  std::array<Shard, kShards> shards_;
};

// The cookie's name, and the token in a Cookie header ("" when it has none).
constexpr const char* kSessionCookie = "cwmpsession";
std::string sessionTokenOf(const char* cookieHeader);
