#pragma once
// The data-model files of ../datamodel: which models there are, what a model file holds, and
// where each object goes in a tree. Read by the inventory plug-in's data-model form and by the
// provisioning plug-in's template editor; no part of the system writes these files.
//
// Easy to get wrong: element names are compared without regard to letter case, attribute names
// and values exactly; an object is placed under its parent only when the parent came earlier.
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace qarv::plugin {

// The folder of the model files, relative to the program's folder.
inline constexpr const char* kDataModelFolder = "../datamodel";

// The names of the models in `folder`: every entry that is no directory and whose name ends in
// ".xml" in exactly that case, less those four characters. Each name once, in the order the
// folder gives them; empty when the folder is missing.
std::vector<std::string> ListDataModels(const std::string& folder = kDataModelFolder);

// The file of model `name`, or an empty text when the name would leave the folder.
std::string DataModelFile(const std::string& name, const std::string& folder = kDataModelFolder);

// The model of `folder` whose first object is `root` ("InternetGatewayDevice." for TR-098,
// "Device." for TR-181), the first such in name order; empty when no model has that root.
std::string DataModelForRoot(const std::string& root, const std::string& folder = kDataModelFolder);

// One object or parameter as the file describes it. For an object, `name` is its full path
// (`base`), `type` is "object", min/max are its entry counts; for a parameter, `name` is its own
// name and min/max/length come from its `size`.
struct DataModelItem {
  bool isObject = false;
  std::string name;
  std::string type;
  std::string minValue;
  std::string maxValue;
  std::string length;
  std::string version;
  std::string defaultValue;
  std::string access;
  std::string description;
};

// Reads the file and calls `take` for each object followed by each of its parameters, in file
// order; a parameter comes complete (its description and syntax read). A file that cannot be
// opened or is no well-formed XML gives nothing. Returns the number of items delivered.
int ReadDataModel(const std::string& file, const std::function<void(const DataModelItem&)>& take);

// The parameter `name` of the object at `objectPath` as written in a template ("A.B.1.C." stands for
// the model's "A.B.{i}.C."), from the model of the path's root in `folder`; false when no model
// holds it.
bool FindDataModelParameter(const std::string& objectPath, const std::string& name, DataModelItem& found,
                            const std::string& folder = kDataModelFolder);

// The same look-up for many parameters at once (a template's lines): each model of `folder` is read once,
// at the first look-up under its root, and every later one is a table look-up. Holds what the files
// said when they were read.
class DataModelLookup {
 public:
  explicit DataModelLookup(std::string folder = kDataModelFolder);
  bool find(const std::string& objectPath, const std::string& name, DataModelItem& found);

 private:
  std::string folder_;
  // By root ("Device."): the parameters of its model by "<object path as the model writes it>\n<name>".
  std::map<std::string, std::unordered_map<std::string, DataModelItem>> byRoot_;
};

// The path of the object that holds `path` in the tree: "A.B.C." gives "A.B.", a table row
// "A.T.{i}." gives "A." (the object that holds the table), "A.B.C" gives "A.B.", "A." gives "".
std::string GetParentPath(const std::string& path);

// Where an object goes: under the object of path `parent` (empty: the top level) with
// `caption`. `placed` tells whether an object of a path was placed before.
struct DataModelPlacement {
  std::string parent;
  std::string caption;
};
DataModelPlacement PlaceDataModelObject(const std::string& base,
                                        const std::function<bool(const std::string&)>& placed);

}  // namespace qarv::plugin
