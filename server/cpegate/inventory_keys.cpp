#include "server/cpegate/inventory_keys.h"

#include <algorithm>
#include <chrono>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/steadyclock.h"
#include "server/cpegate/cwmpsettings.h"
#include "server/modules/common/module_request.h"

namespace cpegate {

namespace {

constexpr uint32_t kProved = 0x80000000u;
constexpr uint32_t kUsers = 0x7fffffffu;  // also: bound to users that differ (keys of one hash)
constexpr long long kPageRows = 65536;

uint32_t wordOf(int userId, bool proved) {
  const uint32_t user = userId < 0 ? kUsers : std::min(static_cast<uint32_t>(userId), kUsers);
  return user | (proved ? kProved : 0);
}

// Two facts of one hash: proved if either did; the user where they agree.
uint32_t combined(uint32_t a, uint32_t b) {
  if ((a | b) & kProved) return (a & kUsers) | kProved;
  return (a & kUsers) == (b & kUsers) ? a : kUsers;
}

}  // namespace

uint64_t InventoryKeys::hashOf(std::string_view key) {
  // FNV-1a, its bits then spread (splitmix64's finish).
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ULL;
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

namespace {

bool inSnapshot(const std::vector<uint64_t>& hashes, const std::vector<uint32_t>& words, uint64_t hash,
                uint32_t* word) {
  const auto at = std::lower_bound(hashes.begin(), hashes.end(), hash);
  if (at == hashes.end() || *at != hash) return false;
  *word = words[static_cast<size_t>(at - hashes.begin())];
  return true;
}

}  // namespace

bool InventoryKeys::find(uint64_t hash, uint32_t* word) const {
  std::shared_ptr<const Snapshot> snapshot;
  {
    std::lock_guard lock(mutex_);
    if (auto it = since_.find(hash); it != since_.end()) {
      *word = it->second.word;
      return true;
    }
    snapshot = snapshot_;
  }
  return inSnapshot(snapshot->hashes, snapshot->words, hash, word);
}

bool InventoryKeys::unchecked(std::string_view key) const {
  if (key.empty() || !read() || addsNew()) return false;
  uint32_t word = 0;
  return !find(hashOf(key), &word);
}

uint64_t InventoryKeys::allowanceOf(std::string_view key, int userId) const {
  if (key.empty() || !read()) return 0;
  const uint64_t hash = hashOf(key);
  uint32_t word = 0;
  if (!find(hash, &word) || (word & kProved)) return 0;
  const uint32_t user = word & kUsers;
  if (user != 0 && (userId < 0 || user != static_cast<uint32_t>(userId))) return 0;
  return hash != 0 ? hash : 1;
}

uint64_t InventoryKeys::provedKey(std::string_view key) const {
  if (key.empty()) return 0;
  const uint64_t hash = hashOf(key);
  uint32_t word = 0;
  if (!find(hash, &word) || !(word & kProved)) return 0;
  return hash != 0 ? hash : 1;
}

KeyAllowance InventoryKeys::allowanceFor(std::string_view key, int userId) const {
  if (const uint64_t own = allowanceOf(key, userId)) return KeyAllowance(own);
  return KeyAllowance(provedKey(key), true);
}

void InventoryKeys::note(uint64_t hash, uint32_t word) {
  // What it was is read under the same lock as the note is written: two threads noting one key (a
  // proof and a store) each keep the other's fact.
  std::lock_guard lock(mutex_);
  auto it = since_.find(hash);
  uint32_t was = 0;
  const bool known = it != since_.end() ? (was = it->second.word, true)
                                        : inSnapshot(snapshot_->hashes, snapshot_->words, hash, &was);
  Since& s = it != since_.end() ? it->second : since_[hash];
  s.word = known ? combined(was, word) : word;
  s.sequence = ++sequence_;
}

void InventoryKeys::stored(std::string_view key, int userId) {
  const uint64_t hash = hashOf(key);
  uint32_t was = 0;
  if (find(hash, &was) && combined(was, wordOf(userId, false)) == was) return;
  note(hash, wordOf(userId, false));
}

void InventoryKeys::proved(std::string_view key) {
  const uint64_t hash = hashOf(key);
  uint32_t was = 0;
  if (find(hash, &was) && (was & kProved)) return;  // every proof of a proven CPE: no write
  note(hash, kProved);
}

uint64_t InventoryKeys::sequence() const {
  std::lock_guard lock(mutex_);
  return sequence_;
}

// A snapshot of `base` (none: a whole read), `rows` and what was noted since from `keepFrom` on,
// built outside the lock; what it holds of the noted is let go once it stands.
void InventoryKeys::fold(std::shared_ptr<const Snapshot> base, std::vector<Row> rows, uint64_t keepFrom) {
  uint64_t upTo = 0;
  {
    std::lock_guard lock(mutex_);
    upTo = sequence_;
    for (const auto& [hash, s] : since_)
      if (s.sequence >= keepFrom)
        rows.push_back({hash, static_cast<int>(s.word & kUsers), (s.word & kProved) != 0});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.hash < b.hash; });
  auto next = std::make_shared<Snapshot>();
  const size_t most = rows.size() + (base ? base->hashes.size() : 0);
  next->hashes.reserve(most);
  next->words.reserve(most);
  auto put = [&](uint64_t hash, uint32_t word) {
    if (!next->hashes.empty() && next->hashes.back() == hash) {
      next->words.back() = combined(next->words.back(), word);
      return;
    }
    next->hashes.push_back(hash);
    next->words.push_back(word);
  };
  size_t i = 0, j = 0;
  const size_t baseSize = base ? base->hashes.size() : 0;
  while (i < baseSize || j < rows.size()) {
    if (j == rows.size() || (i < baseSize && base->hashes[i] <= rows[j].hash)) {
      put(base->hashes[i], base->words[i]);
      ++i;
    } else {
      put(rows[j].hash, wordOf(rows[j].userId, rows[j].proved));
      ++j;
    }
  }
  rows = std::vector<Row>();
  std::shared_ptr<const Snapshot> old;  // let go outside the lock
  {
    std::lock_guard lock(mutex_);
    old = std::move(snapshot_);
    snapshot_ = std::move(next);
    for (auto it = since_.begin(); it != since_.end();)
      it = it->second.sequence <= upTo ? since_.erase(it) : std::next(it);
  }
}

void InventoryKeys::replace(std::vector<Row> rows, uint64_t sequenceAtStart) {
  fold(nullptr, std::move(rows), sequenceAtStart + 1);
  read_.store(true);
}

void InventoryKeys::add(std::vector<Row> rows) {
  std::shared_ptr<const Snapshot> base;
  {
    std::lock_guard lock(mutex_);
    if (rows.empty() && since_.empty()) return;
    base = snapshot_;
  }
  fold(std::move(base), std::move(rows), 0);
}

size_t InventoryKeys::size() const {
  std::lock_guard lock(mutex_);
  return snapshot_->hashes.size() + since_.size();
}

size_t InventoryKeys::bytes() const {
  std::lock_guard lock(mutex_);
  // A node of the map of what came since: its pair, its link and its bucket.
  return snapshot_->hashes.capacity() * sizeof(uint64_t) + snapshot_->words.capacity() * sizeof(uint32_t) +
         since_.size() * (sizeof(std::pair<const uint64_t, Since>) + 2 * sizeof(void*));
}

InventoryKeys& inventoryKeys() {
  static InventoryKeys* keys = new InventoryKeys;  // never destroyed: handlers may look while the process exits
  return *keys;
}

bool read_inventory_keys(DbConnection* conn, InventoryKeys& keys, bool whole, long long& lastId) {
  if (!conn) return false;
  const uint64_t sequence = keys.sequence();
  std::vector<InventoryKeys::Row> rows;
  long long after = whole ? 0 : lastId;
  long long highest = lastId;
  // In pages by ID: a read of a million devices holds one page of rows at a time.
  while (true) {
    if (db_query_bind(conn,
                      "SELECT d.ID, d.OUI, d.SERIALNUMBER, d.AUTHUSERID, EXISTS (SELECT 1 FROM t_cpe_proof p"
                      " WHERE p.DEVICEKEY = CONCAT(d.OUI, '-', d.SERIALNUMBER)) FROM t_device d WHERE d.ID > ?"
                      " ORDER BY d.ID LIMIT ?",
                      after, kPageRows) != 0)
      return false;
    long long got = 0;
    while (db_move_next_row(conn) == 0) {
      ++got;
      after = db_field_int64(conn, 1);
      highest = std::max(highest, after);
      const std::string key = db_field_text(conn, 2) + std::string("-") + db_field_text(conn, 3);
      rows.push_back({InventoryKeys::hashOf(key), db_field_int(conn, 4), db_field_int(conn, 5) != 0});
    }
    db_release_result(conn);
    if (got < kPageRows) break;
  }
  lastId = highest;
  // What this process noted since is folded in too: the map of it stays small.
  if (whole)
    keys.replace(std::move(rows), sequence);
  else
    keys.add(std::move(rows));
  return true;
}

void inventory_keys_thread(const std::function<DbPool*()>& livePool, InventoryKeys& keys,
                           const std::string& systemParamPath, WorkerThread& self) {
  long long lastId = 0;
  int64_t wholeMs = 0;
  do {
    const NewDeviceSettings fresh = read_new_device_settings(systemParamPath);
    keys.setAddsNew(fresh.autoAddCpe == 0);
    const int64_t now = toolbelt::steadyMs();
    const bool whole = !keys.read() || now - wholeMs >= kInventoryKeysWholeMs;
    qarv::modules::PooledConnection db(livePool());
    if (!db) continue;
    const bool first = !keys.read();
    if (!read_inventory_keys(db.get(), keys, whole, lastId)) continue;
    if (whole) wholeMs = now;
    if (first)
      qarv_log(5, 7, "CWMPD", "the inventory's device keys are read: %zu devices in %zu bytes", keys.size(),
               keys.bytes());
  } while (self.sleepFor(std::chrono::milliseconds(kInventoryKeysPollMs)));
}

}  // namespace cpegate
