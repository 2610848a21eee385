#pragma once
// A hash map of at most `capacity` entries that keeps its entries in order: by insertion, or by last
// use where the caller touches them. Look-ups, inserts, touches and the eviction of the oldest are
// constant time, so a table that floods (peers, names, keys an attacker makes up) never costs a scan.
// A key is held once, in its entry: the index names it there (long keys by the hundred thousand).
//
//   toolbelt::BoundedMap<std::string, Entry> seen(4096);
//   Entry& e = seen.obtain(address);   // inserted as the newest; the oldest goes when full
//   if (Entry* old = seen.find(key)) seen.touch(key);  // newest again
//   while (!seen.empty() && over(seen.oldest().second)) seen.popOldest();
#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>

namespace toolbelt {

template <class Key, class Value, class Hash = std::hash<Key>>
class BoundedMap {
 public:
  using Entry = std::pair<const Key, Value>;

  // The capacity is a bound, not a reservation: memory follows the entries held.
  explicit BoundedMap(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}
  // Move-only: the index holds positions in the order list, which a copy would share with its source;
  // a moved list keeps its nodes, so the moved index still names them.
  BoundedMap(const BoundedMap&) = delete;
  BoundedMap& operator=(const BoundedMap&) = delete;
  BoundedMap(BoundedMap&&) noexcept = default;
  BoundedMap& operator=(BoundedMap&&) noexcept = default;

  size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  bool full() const { return index_.size() >= capacity_; }
  size_t capacity() const { return capacity_; }

  Value* find(const Key& key) {
    auto it = index_.find(std::cref(key));
    return it == index_.end() ? nullptr : &it->second->second;
  }
  bool contains(const Key& key) const { return index_.count(std::cref(key)) != 0; }

  // The entry of `key`, inserted as the newest (a default value) when absent; the oldest entry goes
  // first when the map is full. `inserted` (may be null) says whether it was new.
  Value& obtain(const Key& key, bool* inserted = nullptr) {
    auto it = index_.find(std::cref(key));
    if (inserted) *inserted = it == index_.end();
    if (it != index_.end()) return it->second->second;
    if (full()) popOldest();
    order_.emplace_back(key, Value());
    index_.emplace(std::cref(order_.back().first), std::prev(order_.end()));
    return order_.back().second;
  }
  // Makes the entry of `key` the newest; false when there is none.
  bool touch(const Key& key) {
    auto it = index_.find(std::cref(key));
    if (it == index_.end()) return false;
    order_.splice(order_.end(), order_, it->second);
    return true;
  }
  bool erase(const Key& key) {
    auto it = index_.find(std::cref(key));
    if (it == index_.end()) return false;
    const auto at = it->second;
    index_.erase(it);  // before the entry its key lives in
    order_.erase(at);
    return true;
  }

  // The oldest entry (the map must not be empty).
  Entry& oldest() { return order_.front(); }
  void popOldest() {
    if (order_.empty()) return;
    index_.erase(std::cref(order_.front().first));
    order_.pop_front();
  }
  void clear() {
    index_.clear();
    order_.clear();
  }

 private:
  size_t capacity_;
  using KeyRef = std::reference_wrapper<const Key>;
  struct RefHash {
    size_t operator()(const KeyRef& k) const { return Hash{}(k.get()); }
  };
  struct RefEqual {
    bool operator()(const KeyRef& a, const KeyRef& b) const { return a.get() == b.get(); }
  };
  std::list<Entry> order_;  // oldest first
  std::unordered_map<KeyRef, typename std::list<Entry>::iterator, RefHash, RefEqual> index_;
};

}  // namespace toolbelt
