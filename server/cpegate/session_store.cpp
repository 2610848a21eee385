#include "server/cpegate/session_store.h"

#include <random>

namespace {

std::string newToken() {
  static thread_local std::random_device random;
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    unsigned word = random();
    for (int j = 0; j < 4; ++j, word >>= 8) {
      token += hex[(word >> 4) & 0xF];
      token += hex[word & 0xF];
    }
  }
  return token;
}

}  // namespace

bool SessionStore::expired(const Entry& e, Clock::time_point now) const {
  return now - e.used >= lifetime_ || now - e.kept >= kAbsoluteLifetime;
}

void SessionStore::dropExpired(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();)
    it = expired(it->second, now) ? entries_.erase(it) : std::next(it);
  lastSweep_ = now;
}

std::string SessionStore::keep(const std::shared_ptr<HostData>& session, const std::string& address,
                               Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Forgotten sessions go at most once a second, or at once when the store is full.
  if (entries_.size() >= capacity_ || now - lastSweep_ >= std::chrono::seconds(1)) dropExpired(now);
  if (entries_.size() >= capacity_) return std::string();
  std::string token = newToken();
  entries_[token] = Entry{session, address, now, now};
  return token;
}

std::shared_ptr<HostData> SessionStore::find(const std::string& token, const std::string& address,
                                             Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(token);
  if (it == entries_.end()) return nullptr;
  if (expired(it->second, now)) {
    entries_.erase(it);
    return nullptr;
  }
  // A cookie captured and brought from elsewhere finds nothing, and does not keep the session alive.
  if (it->second.address != address) return nullptr;
  it->second.used = now;
  return it->second.session;
}

void SessionStore::drop(const std::string& token) {
  if (token.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(token);
}

void SessionStore::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

size_t SessionStore::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

std::string sessionTokenOf(const char* header) {
  if (!header) return std::string();
  std::string text(header);
  const std::string name = std::string(kSessionCookie) + "=";
  size_t at = 0;
  while (at < text.size()) {
    size_t start = text.find_first_not_of(" \t;", at);
    if (start == std::string::npos) break;
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, name.size(), name) == 0) {
      std::string value = text.substr(start + name.size(), end - start - name.size());
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
    at = end + 1;
  }
  return std::string();
}
