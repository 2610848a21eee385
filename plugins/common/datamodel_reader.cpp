#include "plugins/common/datamodel_reader.h"

#include <strings.h>
#include <tinyxml2.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace qarv::plugin {

namespace fs = std::filesystem;

namespace {

bool named(const tinyxml2::XMLElement* e, const char* name) { return strcasecmp(e->Name(), name) == 0; }

std::string attr(const tinyxml2::XMLElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? v : "";
}

void readSyntax(const tinyxml2::XMLElement* syntax, DataModelItem& item) {
  for (auto* t = syntax->FirstChildElement(); t; t = t->NextSiblingElement()) {
    item.type = t->Name();
    for (auto* c = t->FirstChildElement(); c; c = c->NextSiblingElement()) {
      if (named(c, "defaultValue")) {
        item.defaultValue = attr(c, "value");
      } else if (named(c, "size")) {
        item.length = attr(c, "length");
        item.minValue = attr(c, "minValue");
        item.maxValue = attr(c, "maxValue");
      }
    }
  }
}

}  // namespace

std::vector<std::string> ListDataModels(const std::string& folder) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code dirEc;
    if (it->is_directory(dirEc)) continue;
    const std::string file = it->path().filename().string();
    if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".xml") != 0) continue;
    std::string name = file.substr(0, file.size() - 4);
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

std::string DataModelFile(const std::string& name, const std::string& folder) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    return "";
  return folder + "/" + name + ".xml";
}

std::string DataModelForRoot(const std::string& root, const std::string& folder) {
  if (root.empty()) return {};
  std::vector<std::string> names = ListDataModels(folder);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(DataModelFile(name, folder).c_str()) != tinyxml2::XML_SUCCESS || !doc.RootElement()) continue;
    for (auto* model = doc.RootElement()->FirstChildElement(); model; model = model->NextSiblingElement()) {
      if (!named(model, "model")) continue;
      const tinyxml2::XMLElement* first = model->FirstChildElement();
      while (first && !named(first, "object")) first = first->NextSiblingElement();
      if (first && attr(first, "base") == root) return name;
      break;  // the first model of a file decides
    }
  }
  return {};
}

int ReadDataModel(const std::string& file, const std::function<void(const DataModelItem&)>& take) {
  if (file.empty()) return 0;
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(file.c_str()) != tinyxml2::XML_SUCCESS) return 0;
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root) return 0;
  int count = 0;
  for (auto* model = root->FirstChildElement(); model; model = model->NextSiblingElement()) {
    if (!named(model, "model")) continue;
    for (auto* object = model->FirstChildElement(); object; object = object->NextSiblingElement()) {
      if (!named(object, "object")) continue;
      DataModelItem o;
      o.isObject = true;
      o.name = attr(object, "base");
      o.type = "object";
      o.minValue = attr(object, "minEntries");
      o.maxValue = attr(object, "maxEntries");
      o.version = attr(object, "version");
      o.access = attr(object, "access");
      // The object's description may follow its parameters; it is delivered first all the same.
      for (auto* c = object->FirstChildElement(); c; c = c->NextSiblingElement())
        if (named(c, "description")) o.description = attr(c, "context");
      take(o);
      ++count;
      for (auto* c = object->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (!named(c, "parameter")) continue;
        DataModelItem p;
        p.name = attr(c, "name");
        p.version = attr(c, "version");
        p.access = attr(c, "access");
        for (auto* pc = c->FirstChildElement(); pc; pc = pc->NextSiblingElement()) {
          if (named(pc, "description"))
            p.description = attr(pc, "context");
          else if (named(pc, "syntax"))
            readSyntax(pc, p);
        }
        take(p);
        ++count;
      }
    }
  }
  return count;
}

namespace {
// "A.B.1.C." as the model writes it: "A.B.{i}.C.".
std::string modelObjectPath(const std::string& path) {
  std::string out;
  std::size_t from = 0;
  while (from < path.size()) {
    std::size_t dot = path.find('.', from);
    if (dot == std::string::npos) dot = path.size();
    const std::string piece = path.substr(from, dot - from);
    const bool instance = !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
    out += instance ? std::string("{i}") : piece;
    if (dot < path.size()) out += '.';
    from = dot + 1;
  }
  return out;
}
}  // namespace

bool FindDataModelParameter(const std::string& objectPath, const std::string& name, DataModelItem& found,
                            const std::string& folder) {
  return DataModelLookup(folder).find(objectPath, name, found);
}

DataModelLookup::DataModelLookup(std::string folder) : folder_(std::move(folder)) {}

bool DataModelLookup::find(const std::string& objectPath, const std::string& name, DataModelItem& found) {
  const std::size_t dot = objectPath.find('.');
  if (dot == std::string::npos || name.empty()) return false;
  const std::string root = objectPath.substr(0, dot + 1);
  auto model = byRoot_.find(root);
  if (model == byRoot_.end()) {
    model = byRoot_.emplace(root, std::unordered_map<std::string, DataModelItem>()).first;
    const std::string file = DataModelForRoot(root, folder_);
    std::string object;
    // The first parameter of a name in an object of a path wins, as a reading in file order finds it.
    if (!file.empty())
      ReadDataModel(DataModelFile(file, folder_), [&](const DataModelItem& item) {
        if (item.isObject)
          object = item.name;
        else
          model->second.emplace(object + '\n' + item.name, item);
      });
  }
  auto hit = model->second.find(modelObjectPath(objectPath) + '\n' + name);
  if (hit == model->second.end()) return false;
  found = hit->second;
  return true;
}

std::string GetParentPath(const std::string& p) {
  const long n = static_cast<long>(p.size());
  long k = n == 0 ? -1 : static_cast<long>(p.rfind('.'));
  if (k != -1 && k + 1 == n) k = k == 0 ? -1 : static_cast<long>(p.rfind('.', k - 1));
  std::string r = k == -1 ? std::string() : p.substr(0, k + 1);
  if (n >= 2 && p[n - 2] == '}') {
    k = (k <= 0) ? -1 : static_cast<long>(r.rfind('.', k - 1));
    r = k == -1 ? std::string() : r.substr(0, k + 1);
  }
  return r;
}

DataModelPlacement PlaceDataModelObject(const std::string& base,
                                        const std::function<bool(const std::string&)>& placed) {
  static const std::string kRoot = "InternetGatewayDevice.";
  const std::string q = GetParentPath(base);
  auto rest = [&](size_t cut) { return cut < base.size() ? base.substr(cut) : base; };
  if (!q.empty() && placed(q)) return {q, rest(q.size())};
  if (placed(kRoot)) return {kRoot, rest(kRoot.size())};
  return {"", q.empty() ? base : rest(q.size())};
}

}  // namespace qarv::plugin
