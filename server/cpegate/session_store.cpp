#include "server/cpegate/session_store.h"

#include <vector>

#include "platform/toolbelt/accessaddress.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"
#include "platform/toolbelt/secrets.h"

namespace {

constexpr size_t kTokenBytes = 32;  // 256 random bits

// A session given no cookie for a full store or a full share: one line a minute of each.
void noteNoRoom(bool share, const std::string& counted, size_t held) {
  static toolbelt::LogThrottle lines(std::chrono::minutes(1), 64);
  long count = 0;
  if (!lines.pass(share ? counted : std::string("\x01full"), &count)) return;
  if (share)
    qarv_log(4, 7, "CWMPD",
             "the session store holds the share of %s (%zu sessions): %ld session(s) from it kept no cookie since the"
             " last such line; each goes on on its connection",
             counted.c_str(), held, count);
  else
    qarv_log(4, 7, "CWMPD",
             "the session store is full (%zu sessions): %ld session(s) kept no cookie since the last such line; each"
             " goes on on its connection",
             held, count);
}

}  // namespace

bool SessionStore::takeShare(const std::string& counted) {
  Shares& shares = sharesOf(counted);
  std::lock_guard lock(shares.mutex);
  size_t& held = shares.held[counted];
  if (held >= addressShare_) return false;
  ++held;
  return true;
}

void SessionStore::leaveShare(const std::string& counted) {
  Shares& shares = sharesOf(counted);
  std::lock_guard lock(shares.mutex);
  auto it = shares.held.find(counted);
  if (it != shares.held.end() && --it->second == 0) shares.held.erase(it);
}

size_t SessionStore::heldAt(const std::string& address) {
  const std::string counted = toolbelt::countedAddress(address);
  Shares& shares = sharesOf(counted);
  std::lock_guard lock(shares.mutex);
  auto it = shares.held.find(counted);
  return it == shares.held.end() ? 0 : it->second;
}

SessionStore::Clock::duration SessionStore::idleTimeFor(unsigned cpeSessionTimeout) const {
  const Clock::duration asked = std::chrono::seconds(cpeSessionTimeout);
  if (asked <= lifetime_) return lifetime_;
  return asked < kAbsoluteLifetime ? asked : kAbsoluteLifetime;
}

SessionStore::Clock::time_point SessionStore::expiryOf(const Entry& e) const {
  const Clock::time_point end = e.kept + kAbsoluteLifetime;
  if (e.awaitingAnswer) return end;
  const Clock::time_point idleEnd = e.used + (e.idle > Clock::duration::zero() ? e.idle : lifetime_);
  return idleEnd < end ? idleEnd : end;
}

void SessionStore::reindex(Shard& shard, Entries::iterator it) {
  const Clock::time_point at = expiryOf(it->second);
  if (it->second.expiry != shard.expiries.end()) {
    if (it->second.expiry->first == at) return;
    shard.expiries.erase(it->second.expiry);
  }
  it->second.expiry = shard.expiries.emplace(at, it->first);
}

void SessionStore::erase(Shard& shard, Entries::iterator it, std::shared_ptr<HostData>& gone) {
  gone = std::move(it->second.session);
  leaveShare(it->second.counted);
  shard.expiries.erase(it->second.expiry);
  shard.entries.erase(it);
  --count_;
}

void SessionStore::dropExpired(Shard& shard, Clock::time_point now, size_t most,
                               std::vector<std::shared_ptr<HostData>>& gone) {
  while (most > 0 && !shard.expiries.empty() && shard.expiries.begin()->first <= now) {
    auto it = shard.entries.find(shard.expiries.begin()->second);
    gone.emplace_back();
    erase(shard, it, gone.back());
    --most;
  }
}

std::string SessionStore::keep(const std::shared_ptr<HostData>& session, const std::string& address,
                               Clock::time_point now, Clock::duration idle) {
  // The token is made before any lock: a system call, which no other session waits for.
  std::string token = toolbelt::randomHex(kTokenBytes);
  if (token.empty()) return token;
  std::vector<std::shared_ptr<HostData>> gone;
  // Sessions given up leave every shard, one each, at most once every kSweepEvery (a quiet store lets
  // them go as well as a busy one), and a full store makes room so from the shards in turn; no call
  // holds more than one lock at a time.
  const Clock::rep stamp = now.time_since_epoch().count();
  Clock::rep last = lastSweep_.load();
  const bool sweep = stamp - last >= std::chrono::duration_cast<Clock::duration>(kSweepEvery).count() &&
                     lastSweep_.compare_exchange_strong(last, stamp);
  for (size_t i = 0; i < kShards && (sweep || count_.load() >= capacity_); ++i) {
    Shard& other = shards_[i];
    std::lock_guard<std::mutex> lock(other.mutex);
    dropExpired(other, now, 1, gone);
  }
  Shard& shard = shardOf(token);
  std::lock_guard<std::mutex> lock(shard.mutex);
  // A call forgets at most kExpiriesPerCall (and one to make room): the sweep took its share already.
  dropExpired(shard, now, sweep ? kExpiriesPerCall - kShards : kExpiriesPerCall, gone);
  if (count_.fetch_add(1) >= capacity_) {
    --count_;
    noteNoRoom(false, std::string(), capacity_);
    return std::string();
  }
  std::string counted = toolbelt::countedAddress(address);
  if (!takeShare(counted)) {
    --count_;
    noteNoRoom(true, counted, addressShare_);
    return std::string();
  }
  auto [it, fresh] = shard.entries.try_emplace(
      token, Entry{session, address, counted, now, now, idle, false, shard.expiries.end()});
  if (!fresh) {  // 256 random bits do not repeat; if they did, no cookie
    --count_;
    leaveShare(counted);
    return std::string();
  }
  reindex(shard, it);
  return token;
}

std::shared_ptr<HostData> SessionStore::find(const std::string& token, const std::string& address,
                                             Clock::time_point now) {
  std::shared_ptr<HostData> gone;
  Shard& shard = shardOf(token);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.entries.find(token);
  if (it == shard.entries.end()) return nullptr;
  if (expiryOf(it->second) <= now) {
    erase(shard, it, gone);
    return nullptr;
  }
  // A cookie captured and brought from elsewhere finds nothing, and does not keep the session alive.
  if (it->second.address != address) return nullptr;
  it->second.used = now;
  reindex(shard, it);
  return it->second.session;
}

void SessionStore::served(const std::string& token, bool awaitingAnswer, Clock::time_point now) {
  if (token.empty()) return;
  Shard& shard = shardOf(token);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.entries.find(token);
  if (it == shard.entries.end()) return;
  it->second.used = now;
  it->second.awaitingAnswer = awaitingAnswer;
  reindex(shard, it);
}

void SessionStore::forgetExpired(Clock::time_point now) {
  std::vector<std::shared_ptr<HostData>> gone;  // let go after the locks: a session's end is logged then
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    dropExpired(shard, now, kExpiriesPerCall, gone);
  }
}

void SessionStore::drop(const std::string& token) {
  if (token.empty()) return;
  std::shared_ptr<HostData> gone;
  Shard& shard = shardOf(token);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.entries.find(token);
  if (it != shard.entries.end()) erase(shard, it, gone);
}

void SessionStore::clear() {
  for (Shard& shard : shards_) {
    Entries gone;
    std::lock_guard<std::mutex> lock(shard.mutex);
    count_ -= shard.entries.size();
    shard.expiries.clear();
    gone.swap(shard.entries);
  }
  for (Shares& shares : shares_) {
    std::lock_guard lock(shares.mutex);
    shares.held.clear();
  }
}

size_t SessionStore::size() { return count_.load(); }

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
