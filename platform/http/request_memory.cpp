#include "platform/http/request_memory.h"

#include <algorithm>

namespace qarv::http {

uint64_t RequestMemory::take(const std::string& address, bool proven, uint64_t own, uint64_t bytes, bool work) {
  if (bytes == 0) return 0;
  const uint64_t total = shares_.total;
  const uint64_t strangers = total - std::min(shares_.keptForProven, total);
  const uint64_t reach = proven ? total : strangers;  // what requests of its kind may take in all
  if (work) bytes = std::min(bytes, reach > own ? reach - own : 0);
  if (bytes == 0) return 0;
  auto it = byAddress_.find(address);
  const uint64_t ofAddress = it == byAddress_.end() ? 0 : it->second;
  const bool alone = ofAddress == own;
  if (held_ + bytes > total) return 0;
  if (!proven && unprovenHeld_ + bytes > strangers) return 0;
  if (ofAddress + bytes > shares_.perAddress && !(work && alone)) return 0;
  held_ += bytes;
  if (!proven) unprovenHeld_ += bytes;
  if (it == byAddress_.end())
    byAddress_.emplace(address, bytes);
  else
    it->second += bytes;
  return bytes;
}

void RequestMemory::give(const std::string& address, bool proven, uint64_t bytes) {
  if (bytes == 0) return;
  held_ -= std::min(bytes, held_);
  if (!proven) unprovenHeld_ -= std::min(bytes, unprovenHeld_);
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
