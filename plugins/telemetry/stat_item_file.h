#pragma once
// The monitor item file (../conf/new_stat_item.xml beside the installation's bin folder): per
// device type the items it offers with their port counts, and how each item is read. Parsed anew
// on every use, never written.
//
// Easy to get wrong: a product class element that exists but lacks the item ends the lookup;
// the "default" element is consulted only when no element named the product class.
#include <string>
#include <vector>

#include "plugins/telemetry/telemetry_records.h"

namespace tinyxml2 {
class XMLElement;
class XMLNode;
}  // namespace tinyxml2

namespace qarv::telemetry {

struct StatDeiviceType {
  std::string itemName;
  int itemId = 0;
  int portNum = 0;
};

struct StatItem {
  std::string itemName;
  std::string rpcName;
  std::string objName;
  std::string valueType;
};

// The file as the programs find it from their working directory.
const char* statItemFilePath();

// The highest port count a chart draws; the file's value is clamped into 0..kMaxPortCount.
constexpr int kMaxPortCount = 64;

// The entry of `itemId` in a device-type element (the last match wins): 1 and `out` written, or 0.
int readStatDeiviceType(const tinyxml2::XMLElement* deviceType, int itemId, StatDeiviceType& out);
// The definition named `itemName` in the definitions block (the last match wins): 1 or 0.
int readStatItem(const tinyxml2::XMLNode* definitions, StatItem& out, const std::string& itemName);

// The item objects of one item type for one product class: 1 found (objects replaced), 0 not
// found, -1 the file is missing or not well-formed. `objects` is emptied first. A port count
// above kMaxPortCount is clamped; one below 1 (0, missing, not a number) is kept as read.
int readStatItemObjectsFromFile(const std::string& path, int itemType, const std::string& productClass,
                                std::vector<DataStatItemObject>& objects);
// The port count of an item type for a product class into `portCount` (clamped to 0..64); left
// as it is when the file or the entry is missing. True when an entry was found.
bool readPortCountFromFile(const std::string& path, int itemType, const std::string& productClass, int& portCount);
// The same as one number: -1 when the file is missing or not well-formed, 0 without an entry.
int portCountOf(const std::string& path, int itemType, const std::string& productClass);

}  // namespace qarv::telemetry
