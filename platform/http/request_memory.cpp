/*
 * Counts request memory in all, by proof and by address. A take passes its bounds before it
 * changes a count, so a refusal leaves nothing to undo; a give lowers all three counts, and a
 * change of proof only moves bytes between two kinds.
 */
#include "platform/http/request_memory.h"

#include <algorithm>

namespace qarv::http {

uint64_t RequestMemory::reachOf(Proof proof) const {
  const uint64_t total = shares_.total;
  // Capping each kept part by the one around it keeps the subtractions below from wrapping. The
  // default shares let None reach 192 MiB, Pair and Device 256 MiB.
  const uint64_t proven = std::min(shares_.keptForProven, total);
  switch (proof) {
    case Proof::None:
      return total - proven;
    case Proof::Pair:
      return total - std::min(shares_.keptForKnown, proven);
    case Proof::Device:
      break;
  }
  return total;
}

uint64_t RequestMemory::heldUpTo(Proof proof) const {
  uint64_t sum = 0;
  for (int p = 0; p <= static_cast<int>(proof); ++p) sum += heldAs_[p];
  return sum;
}

uint64_t RequestMemory::take(const std::string& address, Proof proof, uint64_t own, uint64_t bytes, bool work) {
  if (bytes == 0) return 0;
  const uint64_t total = shares_.total;
  const uint64_t reach = reachOf(proof);  // what requests of its kind may take in all
  // Work is cut to fit: with a reach of 192 MiB and 40 held, 200 becomes 152, which the bounds
  // below may still refuse.
  if (work) bytes = std::min(bytes, reach > own ? reach - own : 0);
  if (bytes == 0) return 0;
  auto it = byAddress_.find(address);
  const uint64_t ofAddress = it == byAddress_.end() ? 0 : it->second;
  const bool alone = ofAddress == own;
  // The loop below ends at Pair, so a Device meets the total only here.
  if (held_ + bytes > total) return 0;
  // Each kind below it in trust meets its own reach too: what they hold together stays within it.
  for (int p = static_cast<int>(proof); p <= static_cast<int>(Proof::Pair); ++p)
    if (heldUpTo(static_cast<Proof>(p)) + bytes > reachOf(static_cast<Proof>(p))) return 0;
  if (ofAddress + bytes > shares_.perAddress && !(work && alone)) return 0;
  held_ += bytes;
  heldAs_[static_cast<int>(proof)] += bytes;
  if (it == byAddress_.end())
    byAddress_.emplace(address, bytes);
  else
    it->second += bytes;
  return bytes;
}

void RequestMemory::proved(uint64_t bytes, Proof from, Proof to) {
  uint64_t& was = heldAs_[static_cast<int>(from)];
  bytes = std::min(bytes, was);
  was -= bytes;
  heldAs_[static_cast<int>(to)] += bytes;
}

// The proof must be the one the bytes count as now, after any proved(), or another kind's count
// falls.
void RequestMemory::give(const std::string& address, Proof proof, uint64_t bytes) {
  if (bytes == 0) return;
  held_ -= std::min(bytes, held_);
  uint64_t& as = heldAs_[static_cast<int>(proof)];
  as -= std::min(bytes, as);
  auto it = byAddress_.find(address);
  if (it == byAddress_.end()) return;
  it->second -= std::min(bytes, it->second);
  if (it->second == 0) byAddress_.erase(it);
}

uint64_t RequestMemory::heldBy(const std::string& address) const {
  auto it = byAddress_.find(address);
  return it == byAddress_.end() ? 0 : it->second;
}

}  // namespace qarv::http
