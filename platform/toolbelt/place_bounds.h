#pragma once
// Bounds on what places may take, with a share kept for quiet ones. A place is a peer as it is counted
// (an address; an IPv6 peer by its /64), its block the IPv6 /48 whose /64s a provider hands out
// together (none for IPv4):
//   - each place and each block has a rate of its own, bursts of burstUnits times as much;
//   - all of them together have the rate in all, of which a share (keptForQuiet of its burst) only
//     quiet places take: those (and their block) that asked few times lately. A flood from loud places
//     takes the rest, never that share. Below it a share of its own (keptForSeldom) is kept for
//     seldom places: those taken fewer than a few times within a long window (an address where a
//     device first comes); the one ask that follows a seldom one within moments (a device's second
//     connection) was paid for in the bound in all by the seldom one (which takes two), so that a
//     device whose first ask was taken is not left halfway. A flood from many quiet places
//     takes that share only once in the window each;
//   - the tables of places and of blocks are bounded, at constant work an ask whatever floods in. A
//     place is held only while it holds something (its buckets not full again): one an ask leaves
//     whole keeps no entry, and of the few used longest ago one that is whole gives way; a newcomer
//     that finds its table full of places that still hold something is counted in a shared entry of
//     the table (a place's, a block's rate for all such newcomers together), never at the cost of a
//     place remembered: one for all, or one of overflowPrefixes chosen by the newcomer's prefix (an
//     IPv4 /24, an IPv6 /48), so that a crowd from some prefixes spends only their entries.
// Each entry of a place carries a `Note` of its owner's. Not locked: its owner serialises the calls.
//
//   toolbelt::PlaceBounds<> bounds(limits);
//   if (bounds.take(countedAddress(peer), countedBlock(peer), nowMs) == toolbelt::PlaceAnswer::Taken) ...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/toolbelt/boundedmap.h"
#include "platform/toolbelt/token_bucket.h"

namespace toolbelt {

struct PlaceLimits {
  // Takes per unitMs; every bucket holds burstUnits units' worth and starts full.
  double perPlace = 1;
  double perBlock = 1;
  double inAll = 1;
  int64_t unitMs = 1000;
  double burstUnits = 1;
  // A place (block) is quiet while it asked fewer than quietPlace (quietBlock) times within
  // quietWindowMs, leaking that many a window.
  double quietPlace = 1;
  double quietBlock = 1;
  int64_t quietWindowMs = 60000;
  // Whether refused asks count against quietness too: then a long flood stays loud as long as its asks
  // take to leak away. Else only the asks taken count, and a place is forgiven within a window.
  bool refusedAsksCount = false;
  double keptForQuiet = 0;  // of the burst in all
  // A place (block) is seldom while fewer than seldomPlace (seldomBlock) of its asks were taken within
  // seldomWindowMs; 0: no such share. A place of a block is judged by its block alone, so that the
  // /64s an IPv6 flood makes up by the thousand keep no entry for the long window.
  double seldomPlace = 0;
  double seldomBlock = 0;
  int64_t seldomWindowMs = 3600000;
  int64_t seldomFollowMs = 5000;
  double keptForSeldom = 0;  // of the burst in all, below the quiet share
  size_t places = 1024;
  size_t blocks = 1024;
  // Shared entries of newcomers that find a table full, by their prefix's hash (1: one for all).
  size_t overflowPrefixes = 1;
};

enum class PlaceAnswer { Taken, BeyondPlace, BeyondAll };

struct NoPlaceNote {};

template <class Note = NoPlaceNote>
class PlaceBounds {
 public:
  explicit PlaceBounds(const PlaceLimits& limits)
      : limits_(limits), places_{BoundedMap<std::string, Entry>(limits.places), {}, {}},
        blocks_{BoundedMap<std::string, Entry>(limits.blocks), {}, {}} {}

  // One ask of `place` (of `block`, empty for none) at steady `nowMs`: taken (and counted in every
  // bound), or the bound it is beyond. `note` (may be null) receives the place's note; `charged` (may
  // be null) what a taken ask cost the bound in all (2 for a seldom one, 0 for the one it paid for).
  PlaceAnswer take(const std::string& place, const std::string& block, int64_t nowMs, Note** note = nullptr,
                   int* charged = nullptr) {
    Entry& own = entryOf(places_, place, !block.empty(), nowMs, block.empty() ? prefixOf(place) : block);
    Entry* group = block.empty() ? nullptr : &entryOf(blocks_, block, false, nowMs, block);
    const PlaceAnswer answer = ask(own, group, nowMs, charged);
    // A place (block) the ask left holding nothing keeps no entry: the table holds only what must
    // not be forgotten, so that its oldest gives way when it may.
    if (forgetIfWhole(places_, place, own)) {
      spare_ = Note{};
      if (note) *note = &spare_;
    } else if (note) {
      *note = &own.note;
    }
    if (group) forgetIfWhole(blocks_, block, *group);
    return answer;
  }

  // Whether the next ask of `place` follows a seldom one, which paid for it (asks nothing of it).
  bool paidFor(const std::string& place, const std::string& block, int64_t nowMs) {
    Table& table = block.empty() ? places_ : blocks_;
    const Entry* judged = table.entries.find(block.empty() ? place : block);
    if (!judged || limits_.keptForSeldom <= 0 || judged->followUntilMs <= nowMs) return false;
    Entry now = *judged;  // as the ask would find it, the entry itself left alone
    refill(now, sizesOf(table, now), nowMs);
    return now.seldom.tokens < 1;
  }

  // The limits in force: a change holds from the next ask on, for the places held too.
  PlaceLimits& limits() { return limits_; }
  // Forgets every place and block; the bound in all starts full again.
  void clear() {
    for (Table* t : {&places_, &blocks_}) {
      t->entries.clear();
      t->shared.clear();
    }
    allStarted_ = false;
  }
  size_t placesHeld() const { return places_.entries.size(); }
  // Asks counted in the shared entry of newcomers that found no room.
  long overflowed() const { return overflowed_; }
  size_t blocksHeld() const { return blocks_.entries.size(); }

 private:
  using Bucket = TokenBucket;
  struct Entry {
    Bucket rate;    // takes now
    Bucket quiet;   // asks lately
    Bucket seldom;  // asks taken within the long window
    bool inBlock = false;  // a place of a block (then its block's seldom counts)
    int64_t followUntilMs = 0;  // an ask until then follows a seldom one
    Note note{};
  };
  // What an entry holds when whole: its rate's, quiet's and seldom's.
  struct Sizes {
    double rate, quiet, seldom;
  };

  PlaceAnswer ask(Entry& own, Entry* group, int64_t nowMs, int* charged) {
    const double burst = limits_.burstUnits * limits_.inAll;
    if (!allStarted_) {
      all_ = Bucket{burst, nowMs};
      allStarted_ = true;
    }
    all_.refill(nowMs, limits_.inAll / static_cast<double>(limits_.unitMs), burst);
    bool quiet = false;
    if (limits_.refusedAsksCount) {
      quiet = own.quiet.tokens >= 1;
      own.quiet.tokens -= 1;
      if (group) {
        quiet = quiet && group->quiet.tokens >= 1;
        group->quiet.tokens -= 1;
      }
    }
    if (own.rate.tokens < 1 || (group && group->rate.tokens < 1)) return PlaceAnswer::BeyondPlace;
    if (!limits_.refusedAsksCount) quiet = own.quiet.tokens >= 1 && (!group || group->quiet.tokens >= 1);
    // Seldom: by the block where there is one, else by the place.
    Entry& judged = group ? *group : own;
    const bool seldom = limits_.keptForSeldom > 0 && judged.seldom.tokens >= 1;
    const bool follows = limits_.keptForSeldom > 0 && !seldom && judged.followUntilMs > nowMs;
    // A seldom ask pays for the one that may follow it, which is then taken as paid.
    const int cost = follows ? 0 : seldom && limits_.seldomFollowMs > 0 ? 2 : 1;
    const double floor =
        seldom || follows ? 0 : burst * (limits_.keptForSeldom + (quiet ? 0 : limits_.keptForQuiet));
    if (cost > 0 && all_.tokens < cost + floor) return PlaceAnswer::BeyondAll;
    all_.tokens -= cost;
    if (charged) *charged = cost;
    for (Entry* e : {&own, group}) {
      if (!e) continue;
      e->rate.tokens -= 1;
      if (!limits_.refusedAsksCount) e->quiet.tokens = std::max(0.0, e->quiet.tokens - 1);
      e->seldom.tokens = std::max(0.0, e->seldom.tokens - 1);
    }
    if (seldom) judged.followUntilMs = nowMs + limits_.seldomFollowMs;
    if (follows) judged.followUntilMs = 0;
    return PlaceAnswer::Taken;
  }

  // Whether `e` holds nothing: its buckets full.
  bool whole(const Entry& e, const Sizes& z) const {
    return e.rate.tokens >= limits_.burstUnits * z.rate && e.quiet.tokens >= z.quiet && e.seldom.tokens >= z.seldom &&
           e.followUntilMs <= e.rate.atMs;
  }

  struct Table {
    BoundedMap<std::string, Entry> entries;
    // Of newcomers that found no room, by their prefix's hash: made at the first such newcomer.
    std::vector<Entry> shared;
    std::vector<bool> sharedStarted;
  };
  // An IPv4 address's /24 ("192.0.2"); any other place as it is.
  static std::string prefixOf(const std::string& place) {
    if (place.find(':') != std::string::npos) return place;
    const size_t dot = place.rfind('.');
    return dot == std::string::npos ? place : place.substr(0, dot);
  }
  Sizes sizesOf(const Table& table, const Entry& e) const {
    if (&table == &blocks_) return {limits_.perBlock, limits_.quietBlock, limits_.seldomBlock};
    return {limits_.perPlace, limits_.quietPlace, e.inBlock ? 0 : limits_.seldomPlace};
  }
  bool forgetIfWhole(Table& table, const std::string& key, const Entry& e) {
    if (isShared(table, e) || !whole(e, sizesOf(table, e))) return false;
    table.entries.erase(key);
    return true;
  }

  void refill(Entry& e, const Sizes& z, int64_t nowMs) {
    e.rate.refill(nowMs, z.rate / static_cast<double>(limits_.unitMs), limits_.burstUnits * z.rate);
    e.quiet.refill(nowMs, z.quiet / static_cast<double>(limits_.quietWindowMs), z.quiet);
    e.seldom.refill(nowMs, z.seldom / static_cast<double>(std::max<int64_t>(1, limits_.seldomWindowMs)), z.seldom);
  }
  Entry fresh(const Table& table, bool inBlock, int64_t nowMs) const {
    Entry e;
    e.inBlock = inBlock;
    const Sizes z = sizesOf(table, e);
    e.rate = Bucket{limits_.burstUnits * z.rate, nowMs};
    e.quiet = Bucket{z.quiet, nowMs};
    e.seldom = Bucket{z.seldom, nowMs};
    return e;
  }

  static bool isShared(const Table& table, const Entry& e) {
    return !table.shared.empty() && &e >= table.shared.data() && &e < table.shared.data() + table.shared.size();
  }

  Entry& entryOf(Table& table, const std::string& key, bool inBlock, int64_t nowMs, const std::string& prefix) {
    if (Entry* e = table.entries.find(key)) {
      table.entries.touch(key);
      refill(*e, sizesOf(table, *e), nowMs);
      return *e;
    }
    // A place gives way only once its buckets are full again: it holds nothing. Entries hold for
    // windows of different lengths, so of the oldest few the first that is whole gives way, and those
    // that still hold something go to the back: each newcomer sweeps a few of a full table.
    for (int looked = 0; table.entries.full() && looked < kLookedAtMost; ++looked) {
      auto& oldest = table.entries.oldest();
      const Sizes z = sizesOf(table, oldest.second);
      refill(oldest.second, z, nowMs);
      if (whole(oldest.second, z))
        table.entries.popOldest();
      else
        table.entries.touch(std::string(oldest.first));
    }
    if (table.entries.full()) {
      const size_t shares = std::max<size_t>(1, limits_.overflowPrefixes);
      if (table.shared.size() != shares) {
        table.shared.assign(shares, Entry{});
        table.sharedStarted.assign(shares, false);
      }
      const size_t slot = shares == 1 ? 0 : std::hash<std::string>{}(prefix) % shares;
      Entry& shared = table.shared[slot];
      if (!table.sharedStarted[slot]) {
        shared = fresh(table, inBlock, nowMs);
        table.sharedStarted[slot] = true;
      }
      refill(shared, sizesOf(table, shared), nowMs);
      ++overflowed_;
      return shared;
    }
    Entry& e = table.entries.obtain(key);
    e = fresh(table, inBlock, nowMs);
    return e;
  }

  static constexpr int kLookedAtMost = 4;

  PlaceLimits limits_;
  Table places_;
  Table blocks_;
  Note spare_{};  // the note of an ask whose place keeps no entry
  long overflowed_ = 0;
  Bucket all_;
  bool allStarted_ = false;
};

}  // namespace toolbelt
