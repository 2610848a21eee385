#pragma once
// What requests' bytes cost in memory while they are served, under one bound: a body as its buffers
// hold it (their capacity, not its bytes) from its first byte to the end of its handler, and what the
// handler takes beside it for its work on the body (its parse, several times the body's size).
//   - in all: `total`;
//   - one address (an IPv4 address, an IPv6 /64), its requests proven or not: `perAddress`. The work on
//     one request may pass it where the address holds nothing but that request, so that the largest
//     body allowed is always read, one at a time an address;
//   - requests that proved nothing at their head never take the last `keptForProven` of the total;
//   - of that, requests whose proof is only a pair (no device that proved at its address) never take
//     the last `keptForKnown`: a crowd holding a pair leaves the devices that proved there served.
// A request's work is never taken beyond what the total leaves it alone. Not locked: its owner
// serialises the calls.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace qarv::http {

// What a request proved at its head or on its body's first bytes (httpd_head_verdict_t.proven).
enum class Proof { None = 0, Pair = 1, Device = 2 };

// A gate's verdict (0, 1, 2; anything above: a device).
constexpr Proof proofOf(int verdict) {
  return verdict <= 0 ? Proof::None : verdict == 1 ? Proof::Pair : Proof::Device;
}

struct MemoryShares {
  uint64_t total = 256ull << 20;
  uint64_t perAddress = 64ull << 20;
  uint64_t keptForProven = 64ull << 20;
  uint64_t keptForKnown = 0;  // within keptForProven
};

class RequestMemory {
 public:
  explicit RequestMemory(const MemoryShares& shares = MemoryShares{}) : shares_(shares) {}

  // Takes `bytes` more for a request of `address` that holds `own` already: body bytes, or (`work`)
  // its handler's work on them, cut to what the total leaves the request alone. The bytes taken (0:
  // nothing, past a bound; a request that asks nothing gets nothing).
  uint64_t take(const std::string& address, Proof proof, uint64_t own, uint64_t bytes, bool work);
  // Bytes a request took as `from` count as `to`'s from now (it proved more on its body's first bytes).
  void proved(uint64_t bytes, Proof from, Proof to);
  // Gives back bytes taken for a request of `address`.
  void give(const std::string& address, Proof proof, uint64_t bytes);
  // Takes new shares; what is held stays held.
  void reshare(const MemoryShares& shares) { shares_ = shares; }

  const MemoryShares& shares() const { return shares_; }
  uint64_t held() const { return held_; }
  uint64_t unprovenHeld() const { return heldAs_[0]; }
  // Held by requests of the proof or less.
  uint64_t heldUpTo(Proof proof) const;
  uint64_t heldBy(const std::string& address) const;
  // Addresses holding any: the table is no larger than the requests that hold memory.
  size_t addresses() const { return byAddress_.size(); }

 private:
  // What requests of the proof or less may hold together.
  uint64_t reachOf(Proof proof) const;

  MemoryShares shares_;
  uint64_t held_ = 0;
  uint64_t heldAs_[3] = {0, 0, 0};  // by Proof
  std::unordered_map<std::string, uint64_t> byAddress_;
};

}  // namespace qarv::http
