#include "server/cpegate/monitor_reads.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

constexpr const char* kRoots[] = {"InternetGatewayDevice.", "Device."};
constexpr const char* kSameInBoth = "DeviceInfo.";
constexpr const char* kFreeMemory = "MemoryStatus.Free";
constexpr const char* kTotalMemory = "MemoryStatus.Total";
constexpr int kMemoryItem = 1;

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool isPortState(int itemType) { return itemType == 2 || itemType == 5 || itemType == 8 || itemType == 11; }

// A whole unsigned number as a CPE writes an unsignedInt.
std::optional<unsigned long long> number(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

const std::string* valueOf(const std::vector<std::string>& results, const std::string& nameTail) {
  for (size_t i = 0; i + 1 < results.size(); i += 2)
    if (endsWith(results[i], nameTail)) return &results[i + 1];
  return nullptr;
}

}  // namespace

const char* monitorDescription(int itemType) {
  static const char* const texts[] = {"Get CPU utilization",   "Get memory utilization", "Get wan port status",
                                      "Get wan port in flows", "Get wan port out flows", "Get lan port status",
                                      "Get lan port in flows", "Get lan port out flows", "Get USB port status",
                                      "Get USB port in flows", "Get USB port out flows", "Get wlan port status",
                                      "Get wlan port in flows", "Get wlan port out flows"};
  return itemType >= 0 && itemType <= 13 ? texts[itemType] : nullptr;
}

std::vector<std::string> monitorReadNames(const std::string& root, int itemType, const std::string& objectName) {
  std::string name = objectName;
  for (const char* other : kRoots) {
    if (root == other || name.rfind(other, 0) != 0) continue;
    const std::string below = name.substr(std::char_traits<char>::length(other));
    if (below.rfind(kSameInBoth, 0) != 0) return {};
    name = root + below;
  }
  if (itemType == kMemoryItem && endsWith(name, kFreeMemory))
    return {name.substr(0, name.size() - std::char_traits<char>::length(kFreeMemory)) + kTotalMemory, name};
  return {name};
}

std::optional<std::string> monitorSampleData(int itemType, const std::vector<std::string>& results) {
  if (results.size() < 2) return std::nullopt;
  if (isPortState(itemType)) return std::string(results[1] == "Up" ? "1" : "0");
  const std::string* total = itemType == kMemoryItem ? valueOf(results, kTotalMemory) : nullptr;
  const std::string* free = itemType == kMemoryItem ? valueOf(results, kFreeMemory) : nullptr;
  if (!total || !free) return results[1];
  // The used share in whole percent, rounded; a total of 0 or below the free memory says nothing.
  const auto t = number(*total), f = number(*free);
  if (!t || !f || *t == 0 || *f > *t) return std::nullopt;
  return std::to_string(std::llround(100.0 * static_cast<double>(*t - *f) / static_cast<double>(*t)));
}
