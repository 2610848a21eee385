#pragma once
// The rows of the main window's device list: pointers into the context's device map, in list
// order. The cache never owns a record; whoever erases a map entry removes its row first, and
// whoever empties the map empties the rows first.
//
// Easy to get wrong: the cache takes no lock itself. Every pass over the rows or the map, and
// every change of either, holds the context's DevicesLock() (a recursive mutex), on any thread.
#include <deque>

#include "plugins/host/device_records.h"

using DeviceDeque = std::deque<DeviceData*>;

class GDeviceDeque {
 public:
  // The process-wide cache, created empty on first use; never null.
  static GDeviceDeque* instance();
  // Deletes the cache when it exists; a later instance() starts empty.
  static void release();
  static bool exists();

  // Removes every row; the records stay in the map.
  void clear() { rows.clear(); }
  // Removes the first row that points at `device`, keeping the order of the others.
  void remove(const DeviceData* device);

  DeviceDeque rows;

 private:
  GDeviceDeque() = default;
};
