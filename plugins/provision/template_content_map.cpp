#include "plugins/provision/template_content_map.h"

namespace qarv::provision {

namespace {
GTemplateContentMap* gMap = nullptr;
}  // namespace

GTemplateContentMap* GTemplateContentMap::getInstance() {
  if (!gMap) gMap = new GTemplateContentMap;
  return gMap;
}

void GTemplateContentMap::releaseInstance() {
  delete gMap;
  gMap = nullptr;
}

void GTemplateContentMap::insert(const std::string& key, const DataModelNodeData& node) {
  entries_.emplace_hint(entries_.upper_bound(key), key, node);
}

bool GTemplateContentMap::containsNode(const std::string& key, const std::string& instanceValue,
                                       const std::string& name, std::string& value) const {
  auto [from, to] = entries_.equal_range(key);
  for (auto it = from; it != to; ++it) {
    if (matches(it->second, instanceValue, name)) {
      value = it->second.value;
      return true;
    }
  }
  return false;
}

void GTemplateContentMap::updateNode(const std::string& key, const DataModelNodeData& node) {
  auto [from, to] = entries_.equal_range(key);
  for (auto it = from; it != to; ++it)
    if (matches(it->second, node.instanceValue, node.name)) it->second = node;
}

void GTemplateContentMap::eraseNode(const std::string& key, const DataModelNodeData& node) {
  // Only matching entries go, also when the key holds a single one: a lone entry of another
  // parameter is not the one the operator unticked.
  auto [it, to] = entries_.equal_range(key);
  while (it != to) it = matches(it->second, node.instanceValue, node.name) ? entries_.erase(it) : std::next(it);
}

}  // namespace qarv::provision
