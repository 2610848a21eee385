// Built twice into two libraries as every plug-in once was: a type of one name in the global
// namespace, default visibility, so both libraries export its members.
#include <string>

struct DataModelNodeData {
  std::string name;
  ~DataModelNodeData();
};

DataModelNodeData::~DataModelNodeData() = default;

extern "C" int FIXTURE_ENTRY() {
  DataModelNodeData node;
  node.name = "x";
  return static_cast<int>(node.name.size());
}
