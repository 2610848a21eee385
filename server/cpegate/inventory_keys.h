#pragma once
// The inventory's device keys as cpegate knows them without a read: which keys t_device holds, the
// user each is bound to, whether each ever proved (a t_cpe_proof row, or a proof since the start), and
// whether new devices are added ([CPE] AutoAddCPE). The refusal policy uses it: a key the inventory
// does not hold, where no new device is added, gains nothing from a proof and is not checked at all; a
// stored key that never proved has an allowance of its own (refusal_book.h).
//
// Read whole once the database answers, then the rows added since (by ID) every second and the whole
// table again every ten minutes (deletions, changed keys); what this process stores or sees prove is
// known at once. Kept as 64-bit hashes of the keys in one sorted array (12 bytes a device), an immutable
// snapshot a read replaces whole, and a small set of what came since; a look takes one short lock, never
// one held across the database or a build, so the head gate's network thread reads it. Two keys of one
// hash make the other look stored (and share one allowance): it is then checked as any stored key is.
// Until the first read every key counts as stored, never proved: checked as before.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/datavault/datavault.h"
#include "server/cpegate/refusal_policy.h"
#include "server/cpegate/worker_thread.h"

namespace cpegate {

// Milliseconds between the reads of the rows added since, and between whole reads.
inline constexpr int kInventoryKeysPollMs = 1000;
inline constexpr int64_t kInventoryKeysWholeMs = 10 * 60 * 1000;

class InventoryKeys {
 public:
  // A device key as the view holds it.
  struct Row {
    uint64_t hash = 0;
    int userId = 0;  // AUTHUSERID (0: bound to none)
    bool proved = false;
  };
  static uint64_t hashOf(std::string_view key);

  // Read at least once: before, every key counts as stored.
  bool read() const { return read_.load(); }
  // New devices are registered (AutoAddCPE 0), as last read; so until the first read.
  bool addsNew() const { return addsNew_.load(); }
  void setAddsNew(bool adds) { addsNew_.store(adds); }

  // The request naming `key` is not to be checked: the inventory does not hold it (an empty key is
  // held by nobody, and checked) and no new device is added.
  bool unchecked(std::string_view key) const;
  // The allowance of `key` for credentials of user `userId`: its hash where the inventory holds it, it
  // never proved and it is bound to no other user; 0 otherwise.
  uint64_t allowanceOf(std::string_view key, int userId) const;
  // `key` proved (a t_cpe_proof row, or a proof since the start): its hash; 0 otherwise (until the first
  // read, only those seen prove since the start).
  uint64_t provedKey(std::string_view key) const;
  // The key's own allowance in the refusal book: allowanceOf's, else provedKey's.
  KeyAllowance allowanceFor(std::string_view key, int userId) const;

  // What a read found: all of t_device (`whole`, as of `sequenceAtStart`, sequence() when it began) or
  // the rows added since the last read.
  void replace(std::vector<Row> rows, uint64_t sequenceAtStart);
  void add(std::vector<Row> rows);
  uint64_t sequence() const;
  // This process stored the device of `key` (bound to `userId`), or saw it prove.
  void stored(std::string_view key, int userId);
  void proved(std::string_view key);

  size_t size() const;
  size_t bytes() const;  // memory held by the snapshot and what came since

 private:
  struct Snapshot {
    std::vector<uint64_t> hashes;  // sorted
    std::vector<uint32_t> words;   // of each: the user, and whether it proved (the top bit)
  };
  struct Since {
    uint32_t word = 0;
    uint64_t sequence = 0;
  };
  bool find(uint64_t hash, uint32_t* word) const;
  void note(uint64_t hash, uint32_t word);
  void fold(std::shared_ptr<const Snapshot> base, std::vector<Row> rows, uint64_t keepFrom);

  mutable std::mutex mutex_;
  std::shared_ptr<const Snapshot> snapshot_ = std::make_shared<Snapshot>();
  std::unordered_map<uint64_t, Since> since_;  // noted since the snapshot was built
  uint64_t sequence_ = 0;
  std::atomic<bool> read_{false};
  std::atomic<bool> addsNew_{true};
};

// The process's view.
InventoryKeys& inventoryKeys();

// Reads t_device (all of it, `whole`, else the rows of IDs above `lastId`) into `keys`, in pages;
// `lastId` becomes the highest ID read. False when the database failed (nothing changed).
bool read_inventory_keys(DbConnection* conn, InventoryKeys& keys, bool whole, long long& lastId);
// Keeps `keys` in step while the thread runs (`livePool`: the endpoint's pool as it is now;
// `systemParamPath`: where AutoAddCPE is read).
void inventory_keys_thread(const std::function<DbPool*()>& livePool, InventoryKeys& keys,
                           const std::string& systemParamPath, WorkerThread& self);

}  // namespace cpegate
