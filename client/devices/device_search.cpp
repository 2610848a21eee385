/*
 * Matches device keys against a one-star pattern, brings accepted rows to the front of a row list,
 * and keeps the quick search's texts in a profile file. The history has a count under "Amount",
 * numbered "Record" sections and, once full, the last replaced number under "Recent".
 */
#include "client/devices/device_search.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/toolbelt/profile.h"

SearchPattern SearchPattern::parse(const std::string& text) {
  SearchPattern p;
  const auto star = text.find('*');
  if (star == std::string::npos) {
    p.prefix = text;
  } else {
    p.prefix = text.substr(0, star);
    // "00AB*9" gives prefix "00AB" and suffix "9". "00AB*" leaves the suffix empty, so hasSuffix
    // stays false and the prefix alone decides.
    p.suffix = text.substr(star + 1);
    p.hasSuffix = !p.suffix.empty();
  }
  return p;
}

bool SearchPattern::matches(const std::string& key) const {
  if (key.size() < prefix.size() || key.compare(0, prefix.size(), prefix) != 0) return false;
  if (!hasSuffix) return true;
  return key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int MoveMatchesToFront(DeviceDeque& rows, const std::function<bool(const DeviceData&)>& accept) {
  // Stable: the rest of the list keeps its order (and a sorted list stays sorted behind the matches).
  const auto end = std::stable_partition(rows.begin(), rows.end(), [&](const auto& row) { return accept(*row); });
  return static_cast<int>(end - rows.begin());
}

namespace {

constexpr int kReaderTextBytes = 50;  // what readers of a record see: 49 characters
constexpr int kHistorySize = 10;

std::string readValue(const std::string& file, const std::string& section, const char* key, unsigned size) {
  std::string buffer(size, '\0');
  const unsigned n = GetPrivateProfileStringA(section.c_str(), key, "", buffer.data(), size, file.c_str());
  // The call returns the characters copied without the closing zero, so the resize cuts off the
  // unused rest of the buffer.
  buffer.resize(n);
  return buffer;
}

// A missing key reads as an empty text and so as 0; ten bytes hold at most nine digits, which fit
// an int.
int readNumber(const std::string& file, const char* section, const char* key) {
  return std::atoi(readValue(file, section, key, 10).c_str());
}

std::string recordSection(int r) { return "Record" + std::to_string(r); }

}  // namespace

std::vector<std::string> LoadSearchHistory(const std::string& file) {
  std::vector<std::string> texts;
  const int count = readNumber(file, "Amount", "Count");
  for (int r = 1; r <= count; ++r) texts.push_back(readValue(file, recordSection(r), "condition", kReaderTextBytes));
  return texts;
}

void SaveSearchHistory(const std::string& text, const std::string& file) {
  const int count = readNumber(file, "Amount", "Count");
  // The whole stored text, so that two long texts with the same first 49 characters stay two.
  const unsigned whole = static_cast<unsigned>(text.size()) + 2;
  // The buffer lets one character more than the text through, so a longer stored text is not taken
  // for equal: for "abc" the size is 5, and a stored "abcdef" comes back as "abcd".
  for (int r = 1; r <= count; ++r)
    if (readValue(file, recordSection(r), "condition", whole) == text) return;
  if (count >= kHistorySize) {
    int k = readNumber(file, "Recent", "Current");
    // Records are numbered from 1, so after 10 the count wraps to 0 and the next line makes it 1;
    // a missing entry starts there too.
    if (k >= kHistorySize || k < 0) k = 0;
    ++k;
    WritePrivateProfileStringA("Recent", "Current", std::to_string(k).c_str(), file.c_str());
    WritePrivateProfileStringA(recordSection(k).c_str(), "condition", text.c_str(), file.c_str());
    return;
  }
  WritePrivateProfileStringA("Amount", "Count", std::to_string(count + 1).c_str(), file.c_str());
  WritePrivateProfileStringA(recordSection(count + 1).c_str(), "condition", text.c_str(), file.c_str());
}
