#include "server/cpegate/pending_devices.h"

void PendingDeviceMap::dropExpired(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();)
    it = now - it->second.parked >= lifetime_ ? entries_.erase(it) : std::next(it);
}

bool PendingDeviceMap::park(const std::string& key, const TDevice& device, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    it->second = Entry{device, now};
    return true;
  }
  if (entries_.size() >= capacity_) dropExpired(now);
  if (entries_.size() >= capacity_) return false;
  entries_.emplace(key, Entry{device, now});
  return true;
}

std::optional<TDevice> PendingDeviceMap::take(const std::string& key, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  std::optional<TDevice> device;
  if (now - it->second.parked < lifetime_) device = std::move(it->second.device);
  entries_.erase(it);
  return device;
}

bool PendingDeviceMap::contains(const std::string& key, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  return it != entries_.end() && now - it->second.parked < lifetime_;
}

void PendingDeviceMap::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

size_t PendingDeviceMap::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}
