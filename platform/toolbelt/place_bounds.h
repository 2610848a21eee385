#pragma once
// Bounds on what places may take, with a share kept for quiet ones. A place is a peer as it is counted
// (an address; an IPv6 peer by its /64), its block the IPv6 /48 whose /64s a provider hands out
// together (none for IPv4):
//   - each place and each block has a rate of its own, bursts of burstUnits times as much;
//   - all of them together have the rate in all, of which a share (keptForQuiet of its burst) only
//     quiet places take: those (and their block) that asked few times lately. A flood from loud places
//     takes the rest, never that share;
//   - the tables of places and of blocks are bounded, at constant work an ask whatever floods in. A
//     place is held only while it holds something (its buckets not full again): one an ask leaves
//     whole keeps no entry, and the one used longest ago gives way once it is whole; a newcomer
//     that finds its table full of places that still hold something is counted in the table's one
//     shared entry (a place's, a block's rate for all such newcomers together), never at the cost
//     of a place remembered.
// Each entry of a place carries a `Note` of its owner's. Not locked: its owner serialises the calls.
//
//   toolbelt::PlaceBounds<> bounds(limits);
//   if (bounds.take(countedAddress(peer), countedBlock(peer), nowMs) == toolbelt::PlaceAnswer::Taken) ...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/toolbelt/boundedmap.h"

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
  size_t places = 1024;
  size_t blocks = 1024;
};

enum class PlaceAnswer { Taken, BeyondPlace, BeyondAll };

struct NoPlaceNote {};

template <class Note = NoPlaceNote>
class PlaceBounds {
 public:
  explicit PlaceBounds(const PlaceLimits& limits)
      : limits_(limits), places_{BoundedMap<std::string, Entry>(limits.places)},
        blocks_{BoundedMap<std::string, Entry>(limits.blocks)} {}

  // One ask of `place` (of `block`, empty for none) at steady `nowMs`: taken (and counted in every
  // bound), or the bound it is beyond. `note` (may be null) receives the place's note.
  PlaceAnswer take(const std::string& place, const std::string& block, int64_t nowMs, Note** note = nullptr) {
    Entry& own = entryOf(places_, place, limits_.perPlace, limits_.quietPlace, nowMs);
    Entry* group =
        block.empty() ? nullptr : &entryOf(blocks_, block, limits_.perBlock, limits_.quietBlock, nowMs);
    const PlaceAnswer answer = ask(own, group, nowMs);
    // A place (block) the ask left holding nothing keeps no entry: the table holds only what must
    // not be forgotten, so that its oldest gives way when it may.
    if (forgetIfWhole(places_, place, own, limits_.perPlace, limits_.quietPlace)) {
      spare_ = Note{};
      if (note) *note = &spare_;
    } else if (note) {
      *note = &own.note;
    }
    if (group) forgetIfWhole(blocks_, block, *group, limits_.perBlock, limits_.quietBlock);
    return answer;
  }

  // The limits in force: a change holds from the next ask on, for the places held too.
  PlaceLimits& limits() { return limits_; }
  // Forgets every place and block; the bound in all starts full again.
  void clear() {
    for (Table* t : {&places_, &blocks_}) {
      t->entries.clear();
      t->sharedStarted = false;
    }
    allStarted_ = false;
  }
  size_t placesHeld() const { return places_.entries.size(); }
  // Asks counted in the shared entry of newcomers that found no room.
  long overflowed() const { return overflowed_; }
  size_t blocksHeld() const { return blocks_.entries.size(); }

 private:
  struct Bucket {
    double tokens = 0;
    int64_t atMs = 0;
    void refill(int64_t nowMs, double perMs, double most) {
      if (nowMs > atMs) tokens = std::min(most, tokens + static_cast<double>(nowMs - atMs) * perMs);
      atMs = std::max(atMs, nowMs);
    }
  };
  struct Entry {
    Bucket rate;   // takes now
    Bucket quiet;  // asks lately
    Note note{};
  };

  PlaceAnswer ask(Entry& own, Entry* group, int64_t nowMs) {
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
    const double floor = quiet ? 0 : burst * limits_.keptForQuiet;
    if (all_.tokens < 1 + floor) return PlaceAnswer::BeyondAll;
    all_.tokens -= 1;
    for (Entry* e : {&own, group}) {
      if (!e) continue;
      e->rate.tokens -= 1;
      if (!limits_.refusedAsksCount) e->quiet.tokens = std::max(0.0, e->quiet.tokens - 1);
    }
    return PlaceAnswer::Taken;
  }

  // Whether `e` holds nothing: its buckets full.
  bool whole(const Entry& e, double rate, double quiet) const {
    return e.rate.tokens >= limits_.burstUnits * rate && e.quiet.tokens >= quiet;
  }

  struct Table {
    BoundedMap<std::string, Entry> entries;
    Entry shared;  // of newcomers that found no room
    bool sharedStarted = false;
  };
  bool forgetIfWhole(Table& table, const std::string& key, const Entry& e, double rate, double quiet) {
    if (&e == &table.shared || !whole(e, rate, quiet)) return false;
    table.entries.erase(key);
    return true;
  }

  void refill(Entry& e, double rate, double quiet, int64_t nowMs) {
    e.rate.refill(nowMs, rate / static_cast<double>(limits_.unitMs), limits_.burstUnits * rate);
    e.quiet.refill(nowMs, quiet / static_cast<double>(limits_.quietWindowMs), quiet);
  }
  static Entry fresh(double most, double quiet, int64_t nowMs) {
    Entry e;
    e.rate = Bucket{most, nowMs};
    e.quiet = Bucket{quiet, nowMs};
    return e;
  }

  Entry& entryOf(Table& table, const std::string& key, double rate, double quiet, int64_t nowMs) {
    const double most = limits_.burstUnits * rate;
    if (Entry* e = table.entries.find(key)) {
      table.entries.touch(key);
      refill(*e, rate, quiet, nowMs);
      return *e;
    }
    if (table.entries.full()) {
      // The oldest gives way only once its buckets are full again: it holds nothing.
      Entry& oldest = table.entries.oldest().second;
      refill(oldest, rate, quiet, nowMs);
      if (!whole(oldest, rate, quiet)) {
        if (!table.sharedStarted) {
          table.shared = fresh(most, quiet, nowMs);
          table.sharedStarted = true;
        }
        refill(table.shared, rate, quiet, nowMs);
        ++overflowed_;
        return table.shared;
      }
      table.entries.popOldest();
    }
    Entry& e = table.entries.obtain(key);
    e = fresh(most, quiet, nowMs);
    return e;
  }

  PlaceLimits limits_;
  Table places_;
  Table blocks_;
  Note spare_{};  // the note of an ask whose place keeps no entry
  long overflowed_ = 0;
  Bucket all_;
  bool allStarted_ = false;
};

}  // namespace toolbelt
