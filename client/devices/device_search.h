#pragma once
// The searches of the device list: a device-key pattern with at most one "*", the pass that moves
// the matching rows to the front (the list keeps every row), and the quick search's history file.
#include <functional>
#include <string>
#include <vector>

#include "client/devices/device_cache.h"

// A text split at its first "*": the key must begin with `prefix` and, when `hasSuffix`, end with
// `suffix`. A later "*" is an ordinary character; bytes compare as they are (case matters).
struct SearchPattern {
  std::string prefix;
  std::string suffix;
  bool hasSuffix = false;

  static SearchPattern parse(const std::string& text);
  bool matches(const std::string& key) const;
};

// Moves the rows that `accept` takes to the front, in their former order; the others follow in
// theirs (a, b, c, d with b and d taken become b, d, a, c). Returns how many were taken.
int MoveMatchesToFront(DeviceDeque& rows, const std::function<bool(const DeviceData&)>& accept);

// The history of the quick search: up to ten texts in a profile file, the oldest replaced first.
inline constexpr const char* kSearchHistoryFile = "../conf/record.ini";

// The stored texts, records 1 to Count, each as readers see it (at most 49 characters).
std::vector<std::string> LoadSearchHistory(const std::string& file = kSearchHistoryFile);
// Stores `text` unless a record holds exactly that text (compared in full).
void SaveSearchHistory(const std::string& text, const std::string& file = kSearchHistoryFile);
