#include "plugins/provision/template_format.h"

#include <cstring>
#include <list>

#include "plugins/common/form_text.h"
#include "plugins/provision/text_helpers.h"

namespace qarv::provision {

namespace template_format {
namespace {

const std::string kCrLf = "\r\n";

// Text up to the first `sep` and what follows it; a missing separator gives all of the text to
// both.
std::string before(const std::string& s, char sep) { return s.substr(0, s.find(sep)); }
std::string after(const std::string& s, char sep) {
  const auto at = s.find(sep);
  return at == std::string::npos ? s : s.substr(at + 1);
}

std::vector<std::string> instanceValues(std::string instances) {
  std::vector<std::string> values;
  if (instances.empty()) return values;
  if (instances.back() != ';') instances += ';';
  std::list<std::string> pieces;
  splitString(instances, pieces, ";");
  values.assign(pieces.begin(), pieces.end());
  return values;
}

bool isSetRpc(const std::string& rpc) { return rpc == "SetParameterValues" || rpc == "SetParameterAttributes"; }

// The texts of an RPC line that its entry keeps beside what the check read: the argument of a Get,
// Add or Delete line as its name (whole, up to the ";"), that of GetParameterNames as its value,
// and the value of a Set line from the line as typed, blanks inside kept. A line without a known
// RPC is read as a Set line: that is how lines written without an operation look, and the editor
// can give them one.
void readEntryTexts(DataModelNodeData& node, const std::string& stripped, const std::string& typed) {
  const std::string rest = after(stripped, ':');
  if (node.rpcName == "GetParameterNames") {
    node.value = before(rest, ';');
  } else if (isSetRpc(node.rpcName) || !isTemplateRpc(node.rpcName)) {
    node.name = before(rest, ':');
    const std::string afterName = after(rest, ':');
    node.type = before(afterName, ':');
    std::size_t at = typed.find(':');
    for (int k = 0; k < 2 && at != std::string::npos; ++k) at = typed.find(':', at + 1);
    node.value = at == std::string::npos ? std::string() : qarv::plugin::TrimText(before(typed.substr(at + 1), ';'));
  } else {
    node.name = before(rest, ';');
  }
}

}  // namespace

const char* const kTemplateRpcs[7] = {"GetParameterValues",     "GetParameterNames", "GetParameterAttributes",
                                      "SetParameterValues",     "SetParameterAttributes", "AddObject",
                                      "DeleteObject"};

bool isTemplateRpc(const std::string& rpc) {
  for (const char* known : kTemplateRpcs)
    if (rpc == known) return true;
  return false;
}

bool isAllDigits(const std::string& text) {
  for (unsigned char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

void splitInstancePath(std::string& path, std::string& instances) {
  std::list<std::string> pieces;
  splitString(path, pieces, ".");
  path.clear();
  for (const std::string& piece : pieces) {
    if (isAllDigits(piece)) {
      path += "{i}.";
      instances += piece + ";";
    } else {
      path += piece + ".";
    }
  }
}

int placeholderCount(const std::string& path) {
  int n = 0;
  for (auto at = path.find("{i}"); at != std::string::npos; at = path.find("{i}", at + 3)) ++n;
  return n;
}

int instanceCount(const std::string& instances) { return static_cast<int>(instanceValues(instances).size()); }

std::string buildInstancePath(const std::string& path, std::string instances) {
  if (instances.empty()) return path;
  const std::vector<std::string> values = instanceValues(std::move(instances));
  std::string out;
  std::size_t from = 0, k = 0;
  for (auto at = path.find("{i}"); at != std::string::npos; at = path.find("{i}", from)) {
    out.append(path, from, at - from);
    if (k < values.size()) out += values[k];
    ++k;
    from = at + 3;
  }
  out.append(path, from, std::string::npos);
  return out;
}

int parseContentLine(DataModelNodeData& node, const std::string& line) {
  const auto colon = line.find(':');
  if (colon == std::string::npos) return kContentBadLine;
  node.rpcName = line.substr(0, colon);
  // The module sends a CPE nothing it can do for any other name (an empty one included).
  if (!isTemplateRpc(node.rpcName)) return kContentNoRpc;
  const std::string rest = line.substr(colon + 1);
  if (node.rpcName == "AddObject" || node.rpcName == "DeleteObject") {
    const auto semi = rest.find(';');
    if (semi == std::string::npos) return 1;
    node.name = rest.substr(0, semi);
    return 0;
  }
  if (node.rpcName == "SetParameterValues") {
    const auto c1 = rest.find(':');
    if (c1 == std::string::npos) return 1;
    const auto c2 = rest.find(':', c1 + 1);
    if (c2 == std::string::npos) return 1;
    const auto semi = rest.find(';', c2 + 1);
    if (semi == std::string::npos) return 1;
    node.name = rest.substr(0, c1);
    node.type = rest.substr(c1 + 1, c2 - c1 - 1);
    node.value = rest.substr(c2 + 1, semi - c2 - 1);
    return 0;
  }
  return 0;
}

int parseContent(const std::string& text, GTemplateContentMap* into) {
  if (qarv::plugin::TrimText(text).empty()) return 0;
  const std::string all = text + kCrLf;
  std::string objectPath, instances;
  int result = kContentGood;
  for (std::size_t from = 0, end; (end = all.find(kCrLf, from)) != std::string::npos; from = end + 2) {
    const std::string typed = all.substr(from, end - from);
    // The module would take a longer line as two.
    if (typed.size() > kMaxLineBytes) return kContentBadLine;
    std::string line = typed;
    eraseAll(line, " ");
    if (line.empty()) continue;
    const char last = line.back();
    if (last == '.') {
      objectPath = line;
      instances.clear();
      if (into) splitInstancePath(objectPath, instances);
    } else if (last == ';') {
      DataModelNodeData node;
      node.instanceValue = instances;
      const int verdict = parseContentLine(node, line);
      if (verdict == kContentBadLine) return verdict;
      // A line without an operation is refused, but the entries go on: the editor can mend it.
      if (result == kContentGood) result = verdict;
      if (into) {
        readEntryTexts(node, line, typed);
        into->insert(objectPath, node);
      } else if (result != kContentGood) {
        return result;
      }
    } else {
      return kContentBadLine;
    }
  }
  return result;
}

void parseTemplateLine(const std::string& line, _TemplateNode& node) {
  const std::string rpc = before(line, ':');
  const std::string rest = after(line, ':');
  if (rpc == "GetParameterNames") {
    node.paramValue = before(rest, ';');
  } else if (rpc == "GetParameterValues" || rpc == "GetParameterAttributes") {
    node.paramName = before(rest, ';');
  } else if (isSetRpc(rpc)) {
    node.paramName = before(rest, ':');
    const std::string afterName = after(rest, ':');
    node.paramType = before(afterName, ':');
    node.paramValue = before(after(afterName, ':'), ';');
  }
}

std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find(kCrLf, from)) != std::string::npos; from = end + 2)
    lines.push_back(text.substr(from, end - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

std::vector<std::string> fileLines(std::FILE* file) {
  std::vector<std::string> lines;
  if (!file) return lines;
  char buffer[1024];
  for (;;) {
    std::memset(buffer, 0, sizeof buffer);
    if (!std::fgets(buffer, sizeof buffer, file)) break;
    lines.emplace_back(buffer);
  }
  return lines;
}

std::vector<_TemplateNode> readTemplateNodes(const std::vector<std::string>& lines, bool fromFile,
                                             const std::function<void(const std::string&)>& objectLine) {
  std::vector<_TemplateNode> nodes;
  std::string objectPath;
  for (const std::string& line : lines) {
    if (line.find(';') == std::string::npos) {
      objectPath = fromFile && line.size() >= 2 ? line.substr(0, line.size() - 2) : line;
      if (objectLine) objectLine(objectPath);
      continue;
    }
    _TemplateNode node;
    node.objectPath = objectPath;
    parseTemplateLine(line, node);
    nodes.push_back(node);
  }
  return nodes;
}

std::string applyTemplateNodes(const std::string& content, const std::vector<_TemplateNode>& nodes) {
  std::vector<std::string> lines = textLines(content);
  std::size_t n = 0;
  for (std::string& line : lines) {
    if (n >= nodes.size()) break;
    const _TemplateNode& node = nodes[n];
    const auto typeAt = line.find(node.paramType);
    if (line.find(node.paramName) == std::string::npos || typeAt == std::string::npos) continue;
    if (!node.paramType.empty()) {
      const auto colon = line.find(':', typeAt);
      if (colon != std::string::npos) line = line.substr(0, colon + 1) + node.paramValue + ";";
    }
    ++n;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += kCrLf;
    out += lines[i];
  }
  return out;
}

std::string writeTemplateLines(const std::vector<TemplateRow>& rows, const std::string& rpcName) {
  std::string out, previousKey;
  bool first = true;
  for (const TemplateRow& row : rows) {
    const std::string key = row.path + row.instances;
    if (first || key != previousKey) out += buildInstancePath(row.path, row.instances) + kCrLf;
    first = false;
    previousKey = key;
    const std::string& rpc = rpcName.empty() ? row.rpcName : rpcName;
    out += rpc + ":";
    if (rpc == "GetParameterNames")
      out += qarv::plugin::TrimText(row.value);
    else if (rpc == "GetParameterValues" || rpc == "GetParameterAttributes" || rpc == "AddObject" ||
             rpc == "DeleteObject")
      out += row.name;
    else
      out += row.name + ":" + row.type + ":" + qarv::plugin::TrimText(row.value);
    out += ";" + kCrLf;
  }
  if (!out.empty()) out.resize(out.size() - kCrLf.size());
  return out;
}

}  // namespace template_format

}  // namespace qarv::provision
