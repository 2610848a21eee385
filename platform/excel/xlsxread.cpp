#include "platform/excel/xlsxread.h"

#include <tinyxml2.h>
#include <zip.h>

#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace excel {
namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// A workbook part larger than this is refused rather than inflated (a zip bomb would be).
constexpr zip_uint64_t kMaxPartBytes = 512ull << 20;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

std::optional<std::string> readPart(zip_t* zip, const std::string& name) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(zip, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  if (st.size > kMaxPartBytes) return std::nullopt;
  zip_file_t* f = zip_fopen(zip, name.c_str(), 0);
  if (!f) return std::nullopt;
  std::string data(static_cast<size_t>(st.size), '\0');
  zip_int64_t got = data.empty() ? 0 : zip_fread(f, data.data(), data.size());
  zip_fclose(f);
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) return std::nullopt;
  return data;
}

bool parseXml(const std::optional<std::string>& data, XMLDocument& doc) {
  return data && doc.Parse(data->data(), data->size()) == tinyxml2::XML_SUCCESS && doc.RootElement();
}

// Element and attribute names compared without their namespace prefix ("x:row" is "row").
std::string_view localName(const char* name) {
  std::string_view n = name ? name : "";
  size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

template <typename F>
void forChildren(const XMLElement* parent, std::string_view name, F&& f) {
  for (const XMLElement* e = parent ? parent->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
    if (localName(e->Name()) == name) f(e);
}

const XMLElement* child(const XMLElement* parent, std::string_view name) {
  const XMLElement* found = nullptr;
  forChildren(parent, name, [&](const XMLElement* e) {
    if (!found) found = e;
  });
  return found;
}

// The relationship id of a <sheet>: an attribute "id" with a namespace prefix ("r:id").
const char* relationshipId(const XMLElement* e) {
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
    std::string_view n = a->Name();
    if (n.find(':') != std::string_view::npos && localName(a->Name()) == "id") return a->Value();
  }
  return nullptr;
}

std::string folderOf(const std::string& part) {
  size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship target is relative to the part's folder unless it starts at the package root.
std::string resolveTarget(const std::string& baseFolder, std::string target) {
  std::string path = target.starts_with('/') ? target.substr(1) : baseFolder + target;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string piece = path.substr(start, slash - start);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

struct Relationship {
  std::string type, target;
};

std::map<std::string, Relationship> readRelationships(zip_t* zip, const std::string& part) {
  std::map<std::string, Relationship> rels;
  std::string relsName = folderOf(part) + "_rels/" + part.substr(folderOf(part).size()) + ".rels";
  XMLDocument doc;
  if (!parseXml(readPart(zip, relsName), doc)) return rels;
  forChildren(doc.RootElement(), "Relationship", [&](const XMLElement* e) {
    const char* id = e->Attribute("Id");
    const char* type = e->Attribute("Type");
    const char* target = e->Attribute("Target");
    if (id && type && target) rels[id] = {type, resolveTarget(folderOf(part), target)};
  });
  return rels;
}

const Relationship* findByType(const std::map<std::string, Relationship>& rels, std::string_view suffix) {
  for (const auto& [id, rel] : rels)
    if (std::string_view(rel.type).ends_with(suffix)) return &rel;
  return nullptr;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Sheet texts carry characters XML cannot hold as "_xHHHH_" (a tab is "_x0009_").
std::string decodeEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      unsigned cp = 0;
      bool hex = true;
      for (size_t k = 2; k < 6; ++k) {
        int d = hexDigit(s[i + k]);
        if (d < 0) hex = false;
        cp = cp * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
      }
      if (hex) {
        appendUtf8(out, cp);
        i += 6;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The text of a string item: its <t>, or the <t> of each rich-text run; phonetic hints are left out.
std::string itemText(const XMLElement* item) {
  std::string text;
  for (const XMLElement* e = item->FirstChildElement(); e; e = e->NextSiblingElement()) {
    std::string_view n = localName(e->Name());
    if (n == "t") {
      if (const char* t = e->GetText()) text += t;
    } else if (n == "r") {
      if (const XMLElement* t = child(e, "t"); t && t->GetText()) text += t->GetText();
    }
  }
  return decodeEscapes(text);
}

std::vector<std::string> readSharedStrings(zip_t* zip, const Relationship* rel) {
  std::vector<std::string> strings;
  XMLDocument doc;
  if (!rel || !parseXml(readPart(zip, rel->target), doc)) return strings;
  forChildren(doc.RootElement(), "si", [&](const XMLElement* si) { strings.push_back(itemText(si)); });
  return strings;
}

std::optional<double> parseNumber(const char* text) {
  if (!text) return std::nullopt;
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<CellValue> cellValue(const XMLElement* c, const std::vector<std::string>& shared) {
  std::string_view type = c->Attribute("t") ? c->Attribute("t") : "n";
  const XMLElement* v = child(c, "v");
  const char* vText = v ? v->GetText() : nullptr;
  if (type == "inlineStr") {
    const XMLElement* is = child(c, "is");
    return is ? CellValue::text(itemText(is)) : CellValue::empty();
  }
  if (!v) return std::nullopt;  // a formatted but empty cell
  if (type == "s") {
    auto index = parseNumber(vText);
    if (!index || *index < 0 || *index >= static_cast<double>(shared.size())) return std::nullopt;
    return CellValue::text(shared[static_cast<size_t>(*index)]);
  }
  if (type == "str" || type == "e" || type == "d") return CellValue::text(decodeEscapes(vText ? vText : ""));
  if (type == "b") return CellValue::boolean(vText && std::strcmp(vText, "0") != 0);
  auto number = parseNumber(vText);
  if (!number) return std::nullopt;
  return CellValue::number(*number);
}

bool readCells(const XMLDocument& doc, const std::vector<std::string>& shared, Sheet& out) {
  const XMLElement* data = child(doc.RootElement(), "sheetData");
  if (!data) return false;
  int rowNumber = 0;
  forChildren(data, "row", [&](const XMLElement* row) {
    int r = row->IntAttribute("r", rowNumber + 1);
    if (r < 1 || r > kMaxRows) return;
    rowNumber = r;
    int column = 0;
    forChildren(row, "c", [&](const XMLElement* c) {
      int col = column + 1;
      if (const char* ref = c->Attribute("r")) {
        auto pos = parseCellRef(ref);
        if (!pos) return;
        col = pos->second;
        r = pos->first;
      }
      column = col;
      if (col > kMaxColumns) return;
      auto value = cellValue(c, shared);
      if (!value || value->kind() == CellValue::Kind::Empty ||
          (value->kind() == CellValue::Kind::Text && value->toText().empty()))
        return;
      out.cells[{r, col}] = *value;
    });
  });
  return true;
}

}  // namespace

bool readWorkbook(const std::string& path, Sheet& out) {
  int err = 0;
  ZipPtr zip(zip_open(path.c_str(), ZIP_RDONLY, &err));
  if (!zip) return false;

  std::string workbookPart = "xl/workbook.xml";
  auto packageRels = readRelationships(zip.get(), "");
  if (const Relationship* doc = findByType(packageRels, "/officeDocument")) workbookPart = doc->target;

  XMLDocument workbook;
  if (!parseXml(readPart(zip.get(), workbookPart), workbook)) return false;
  std::vector<std::string> sheetIds;
  forChildren(child(workbook.RootElement(), "sheets"), "sheet", [&](const XMLElement* e) {
    const char* id = relationshipId(e);
    sheetIds.push_back(id ? id : "");
  });
  if (sheetIds.empty()) return false;
  int active = 0;
  if (const XMLElement* view = child(child(workbook.RootElement(), "bookViews"), "workbookView"))
    active = view->IntAttribute("activeTab", 0);
  if (active < 0 || active >= static_cast<int>(sheetIds.size())) active = 0;

  auto rels = readRelationships(zip.get(), workbookPart);
  auto sheetRel = rels.find(sheetIds[static_cast<size_t>(active)]);
  if (sheetRel == rels.end()) return false;
  XMLDocument sheetDoc;
  if (!parseXml(readPart(zip.get(), sheetRel->second.target), sheetDoc)) return false;

  Sheet sheet;
  sheet.sheetCount = static_cast<int>(sheetIds.size());
  if (!readCells(sheetDoc, readSharedStrings(zip.get(), findByType(rels, "/sharedStrings")), sheet)) return false;
  out = std::move(sheet);
  return true;
}

}  // namespace excel
