#pragma once
// The ports of a monitor item. CPU and memory utilisation (item types 0 and 1) have none: such an
// item is read once a poll whatever port count its item object gives, and its samples are stored,
// charted and reported under the one index kPortlessIndex. The other item types cover ports 1 to
// their item object's port count. The CWMP endpoint, the charts and the statistics report all ask
// here, so that a sample stored under one index is never looked for under another.

namespace toolbelt {

inline constexpr int kPortlessIndex = 1;

inline constexpr bool monitorHasPorts(int itemType) { return itemType != 0 && itemType != 1; }

// How many port indexes, from 1, a monitor item of this type covers with `portNum` ports.
inline constexpr int monitorPortCount(int itemType, int portNum) { return monitorHasPorts(itemType) ? portNum : 1; }
static_assert(monitorPortCount(0, 0) == kPortlessIndex, "an item without ports is read as its one index");

}  // namespace toolbelt
