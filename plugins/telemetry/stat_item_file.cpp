/*
 * Finds port counts and item descriptions for a product class in the monitor item XML. The readers
 * parse the document into a local, pick the device type elements with findDeviceTypes, find the
 * entry by item id and, for a full object, follow the entry's itemName to its definition. The
 * element pointers belong to that local document, so only copied strings and numbers may leave a
 * reader.
 */
#include "plugins/telemetry/stat_item_file.h"

#include <strings.h>
#include <tinyxml2.h>

#include "plugins/telemetry/value_text.h"


namespace qarv::telemetry {

using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

namespace {

// Attribute is null for a missing attribute, and std::string must not be built from null; missing
// and empty look the same afterwards.
std::string attribute(const XMLElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? v : "";
}

// Comments and text are nodes too; for them ToElement is null, so it is tested before Name is
// called.
bool isDeviceTypeElement(const XMLNode* node) {
  const XMLElement* e = node->ToElement();
  return e && strcasecmp(e->Name(), "STAT_DEVICETYPE") == 0;
}

// The product-class elements and the fallback of the root, in the lookup order.
struct DeviceTypeElements {
  std::vector<const XMLElement*> matching;
  const XMLElement* fallback = nullptr;
};

DeviceTypeElements findDeviceTypes(const XMLElement* root, const std::string& productClass) {
  DeviceTypeElements found;
  for (const XMLNode* n = root->FirstChild(); n; n = n->NextSibling()) {
    if (!isDeviceTypeElement(n)) continue;
    const XMLElement* e = n->ToElement();
    const char* type = e->Attribute("Type");
    if (!type) continue;
    // The product class is tested before the fallback, so asking for "default" itself fills
    // matching.
    if (productClass == type)
      found.matching.push_back(e);
    else if (std::string(type) == "default")
      found.fallback = e;
  }
  return found;
}

int clampPorts(int n) { return n < 0 ? 0 : (n > kMaxPortCount ? kMaxPortCount : n); }

}  // namespace

const char* statItemFilePath() { return "../conf/new_stat_item.xml"; }

int readStatDeiviceType(const XMLElement* deviceType, int itemId, StatDeiviceType& out) {
  if (!deviceType) return 0;
  int found = 0;
  for (const XMLElement* e = deviceType->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const char* id = e->Attribute("itemId");
    // An entry without itemId is dropped before conversion, so it cannot pass for item 0, which is
    // a real item type.
    if (!id || telemetry::leadingInt(id) != itemId) continue;
    out.itemName = attribute(e, "itemName");
    out.itemId = itemId;
    out.portNum = telemetry::leadingInt(attribute(e, "portNum"));
    found = 1;
  }
  return found;
}

int readStatItem(const XMLNode* definitions, StatItem& out, const std::string& itemName) {
  if (!definitions) return 0;
  int found = 0;
  for (const XMLElement* e = definitions->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (attribute(e, "itemName") != itemName) continue;
    out.itemName = itemName;
    out.rpcName = attribute(e, "rpcName");
    out.objName = attribute(e, "objName");
    out.valueType = attribute(e, "valueType");
    found = 1;
  }
  return found;
}

int readStatItemObjectsFromFile(const std::string& path, int itemType, const std::string& productClass,
                                std::vector<DataStatItemObject>& objects) {
  objects.clear();
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return -1;
  const XMLElement* root = doc.RootElement();
  if (!root) return -1;
  // The definitions block is known by its position alone: it must be the first node under the
  // root.
  const XMLNode* definitions = root->FirstChild();
  // One object from an element's entry and its definition; false when either is missing.
  auto objectOf = [&](const XMLElement* element, const std::string& deviceType) {
    StatDeiviceType entry;
    StatItem item;
    // The order matters: the first call fills entry.itemName, which the second one looks up.
    if (!readStatDeiviceType(element, itemType, entry) || !readStatItem(definitions, item, entry.itemName))
      return false;
    DataStatItemObject o;
    o.itemType = itemType;
    // Above the highest count the module keeps it is clamped as for the charts; below 1 it is left
    // for the caller to refuse (no port count to clamp to).
    o.portNum = entry.portNum > kMaxPortCount ? kMaxPortCount : entry.portNum;
    o.deviceType = deviceType;
    o.rpcName = item.rpcName;
    o.objName = item.objName;
    o.valueType = item.valueType;
    objects.push_back(std::move(o));
    return true;
  };
  DeviceTypeElements types = findDeviceTypes(root, productClass);
  // All or nothing: if two elements name the product class and the second lacks the item, the
  // object already added for the first is dropped and the result is 0.
  for (const XMLElement* e : types.matching)
    if (!objectOf(e, productClass)) {
      objects.clear();
      return 0;
    }
  if (!types.matching.empty()) return 1;
  if (types.fallback && objectOf(types.fallback, "default")) return 1;
  return 0;
}

bool readPortCountFromFile(const std::string& path, int itemType, const std::string& productClass, int& portCount) {
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return false;
  const XMLElement* root = doc.RootElement();
  if (!root) return false;
  DeviceTypeElements types = findDeviceTypes(root, productClass);
  bool found = false;
  StatDeiviceType entry;
  // Unlike the object reader, this passes over a matching element without the item; among those
  // that have it the last sets the count, so 3 followed by 80 gives 64.
  for (const XMLElement* e : types.matching)
    if (readStatDeiviceType(e, itemType, entry)) {
      portCount = clampPorts(entry.portNum);
      found = true;
    }
  if (types.matching.empty() && types.fallback && readStatDeiviceType(types.fallback, itemType, entry)) {
    portCount = clampPorts(entry.portNum);
    found = true;
  }
  return found;
}

int portCountOf(const std::string& path, int itemType, const std::string& productClass) {
  tinyxml2::XMLDocument doc;
  // Loaded here only to tell an unreadable file (-1) from a missing entry, as
  // readPortCountFromFile returns false for both. A 0 can also come from an entry whose count is 0
  // or negative.
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS || !doc.RootElement()) return -1;
  int ports = 0;
  return readPortCountFromFile(path, itemType, productClass, ports) ? ports : 0;
}

}  // namespace qarv::telemetry
