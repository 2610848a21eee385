#pragma once
// The template editor's entries: one per RPC line of the template being edited, filed under the
// line's object path in template form ("{i}" for instance numbers; the empty key before any
// object line). Entries of one key keep their insertion order. GUI thread only.
#include <map>
#include <string>

namespace qarv::provision {

// One data-model node of the provisioning plug-in (eight texts; the inventory plug-in's record of
// the same name is another type).
struct DataModelNodeData {
  std::string instanceValue;  // entry: instance numbers for the key's "{i}" parts, ";"-separated
  std::string name;
  std::string type;
  std::string minValue;
  std::string maxValue;
  std::string length;
  std::string value;
  std::string rpcName;  // entry: the line's RPC
};

class GTemplateContentMap {
 public:
  using Entries = std::multimap<std::string, DataModelNodeData>;

  static GTemplateContentMap* getInstance();
  static void releaseInstance();

  // Adds an entry after those of its key; nothing is replaced.
  void insert(const std::string& key, const DataModelNodeData& node);
  // True when an entry of the key has this instance value and name; the first such entry's value
  // goes to `value` (left alone when none matches).
  bool containsNode(const std::string& key, const std::string& instanceValue, const std::string& name,
                    std::string& value) const;
  // Every matching entry of the key takes all texts of `node`; no match adds nothing.
  void updateNode(const std::string& key, const DataModelNodeData& node);
  // Removes the entries of the key that match `node` (same instance value and name).
  void eraseNode(const std::string& key, const DataModelNodeData& node);
  void clear() { entries_.clear(); }
  int count(const std::string& key) const { return static_cast<int>(entries_.count(key)); }
  void erase(const std::string& key) { entries_.erase(key); }

  const Entries& entries() const { return entries_; }

 private:
  static bool matches(const DataModelNodeData& a, const std::string& instanceValue, const std::string& name) {
    return a.instanceValue == instanceValue && a.name == name;
  }
  Entries entries_;
};

}  // namespace qarv::provision
