#include "platform/excel/xlsxread.h"

#include "platform/excel/xmlpull.h"
#include "platform/toolbelt/utf8text.h"

#include <tinyxml2.h>
#include <zip.h>

#include <algorithm>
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

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// The small parts (workbook, relationships) are read whole, but never beyond this: the size an entry
// announces is not trusted.
constexpr size_t kMaxSmallPart = 16u << 20;

std::optional<std::string> readPart(zip_t* zip, const std::string& name) {
  zip_file_t* f = zip_fopen(zip, name.c_str(), 0);
  if (!f) return std::nullopt;
  std::string data;
  char chunk[64 * 1024];
  zip_int64_t got = 0;
  while ((got = zip_fread(f, chunk, sizeof chunk)) > 0 && data.size() <= kMaxSmallPart)
    data.append(chunk, static_cast<size_t>(got));
  zip_fclose(f);
  if (got < 0 || data.size() > kMaxSmallPart) return std::nullopt;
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

// The UTF-16 unit of an "_xHHHH_" escape at s[i]; -1 when none stands there.
long escapedUnit(std::string_view s, size_t i) {
  if (s[i] != '_' || i + 6 >= s.size() || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
  long unit = 0;
  for (size_t k = 2; k < 6; ++k) {
    int d = hexDigit(s[i + k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// Sheet texts carry characters XML cannot hold as "_xHHHH_" (a tab is "_x0009_"), each a UTF-16 unit:
// two escapes of a surrogate pair are one character, a surrogate alone becomes U+FFFD.
std::string decodeEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    long cp = escapedUnit(s, i);
    if (cp < 0) {
      out += s[i];
      continue;
    }
    i += 6;
    if (i + 1 < s.size()) {
      const long low = escapedUnit(s, i + 1);
      const char32_t pair =
          low < 0 ? 0 : toolbelt::fromSurrogatePair(static_cast<char32_t>(cp), static_cast<char32_t>(low));
      if (pair != 0) {
        cp = pair;
        i += 7;
      }
    }
    toolbelt::appendUtf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

std::optional<double> parseNumber(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A kept cell whose text is a shared string, resolved once the sheet is read.
struct SharedRef {
  std::pair<int, int> cell;
  uint32_t index;
};

// One <c> as the sheet gives it.
struct RawCell {
  int row = 0, column = 0;
  std::string type = "n";
  std::string value;   // of <v>
  std::string inline_; // of <is>: its <t>, or the <t> of each run
  bool hasValue = false, hasInline = false;
};

// Reads the texts of a string item (<si> or <is>) up to its end tag: its <t>, or the <t> of each
// rich-text run; phonetic hints (<rPh>) are left out.
ReadResult readItem(XmlPull& x, std::string_view endName, std::string& text) {
  int phonetic = 0;
  bool inText = false;
  for (;;) {
    switch (x.next()) {
      case XmlPull::Event::Start:
        if (x.name() == "rPh") phonetic += !x.selfClosing();
        else if (x.name() == "t") inText = !x.selfClosing();
        break;
      case XmlPull::Event::End:
        if (x.name() == "rPh") --phonetic;
        else if (x.name() == "t") inText = false;
        else if (x.name() == endName) return ReadResult::Ok;
        break;
      case XmlPull::Event::Text:
        if (inText && phonetic == 0) {
          if (text.size() + x.text().size() > XmlPull::kMaxToken) return ReadResult::TooLarge;
          text += x.text();
        }
        break;
      case XmlPull::Event::TooLarge:
        return ReadResult::TooLarge;
      default:
        return ReadResult::NotAWorkbook;
    }
  }
}

// The cell's value, or nothing for a cell that holds none; a shared string goes to `refs`.
std::optional<CellValue> valueOf(RawCell& c, std::vector<SharedRef>& refs) {
  if (c.type == "inlineStr") return c.hasInline ? CellValue::text(decodeEscapes(c.inline_)) : CellValue::empty();
  if (!c.hasValue) return std::nullopt;  // a formatted but empty cell
  if (c.type == "s") {
    auto index = parseNumber(c.value);
    if (!index || *index < 0 || *index >= 4294967295.0 || *index != static_cast<double>(static_cast<uint32_t>(*index)))
      return std::nullopt;
    refs.push_back({{c.row, c.column}, static_cast<uint32_t>(*index)});
    return std::nullopt;
  }
  if (c.type == "str" || c.type == "e" || c.type == "d") return CellValue::text(decodeEscapes(c.value));
  if (c.type == "b") return CellValue::boolean(c.value != "0");
  auto number = parseNumber(c.value);
  if (!number) return std::nullopt;
  return CellValue::number(*number);
}

void keep(Sheet& out, std::pair<int, int> at, const CellValue& v) {
  if (v.kind() == CellValue::Kind::Empty || (v.kind() == CellValue::Kind::Text && v.toText().empty())) return;
  out.cells[at] = v;
}

// The sheet's cells in the kept columns, read as the part inflates.
ReadResult readCells(XmlPull& x, const ReadLimits& limits, Sheet& out, std::vector<SharedRef>& refs) {
  bool inData = false, sawData = false;
  int rowNumber = 0, column = 0;
  int64_t kept = 0;
  RawCell cell;
  bool inCell = false, inValue = false;
  for (;;) {
    const XmlPull::Event e = x.next();
    if (e == XmlPull::Event::TooLarge) return ReadResult::TooLarge;
    if (e == XmlPull::Event::Done) return sawData ? ReadResult::Ok : ReadResult::NotAWorkbook;
    if (e == XmlPull::Event::Broken) return ReadResult::NotAWorkbook;
    if (!inData) {
      if (e == XmlPull::Event::Start && x.name() == "sheetData") {
        sawData = true;
        inData = !x.selfClosing();
      }
      continue;
    }
    if (e == XmlPull::Event::End && x.name() == "sheetData") {
      inData = false;
      continue;
    }
    if (e == XmlPull::Event::Start && x.name() == "row") {
      std::string r;
      int number = rowNumber + 1;
      if (x.attribute("r", r)) {
        auto n = parseNumber(r);
        number = n ? static_cast<int>(*n) : 0;
      }
      rowNumber = number;
      column = 0;
      continue;
    }
    if (e == XmlPull::Event::Start && x.name() == "c") {
      cell = RawCell{};
      cell.row = rowNumber;
      cell.column = column + 1;
      std::string text;
      if (x.attribute("r", text)) {
        auto pos = parseCellRef(text);
        cell.row = pos ? pos->first : 0;
        cell.column = pos ? pos->second : 0;
      }
      if (x.attribute("t", text)) cell.type = text;
      column = cell.column;
      inCell = !x.selfClosing();
      continue;
    }
    if (!inCell) continue;
    if (e == XmlPull::Event::Start && x.name() == "v") {
      inValue = !x.selfClosing();
      cell.hasValue = true;
    } else if (e == XmlPull::Event::End && x.name() == "v") {
      inValue = false;
    } else if (e == XmlPull::Event::Text && inValue) {
      cell.value += x.text();
      if (cell.value.size() > XmlPull::kMaxToken) return ReadResult::TooLarge;
    } else if (e == XmlPull::Event::Start && x.name() == "is" && !x.selfClosing()) {
      cell.hasInline = true;
      if (ReadResult r = readItem(x, "is", cell.inline_); r != ReadResult::Ok) return r;
    } else if (e == XmlPull::Event::End && x.name() == "c") {
      inCell = false;
      const bool inSheet = cell.row >= 1 && cell.row <= kMaxRows && cell.column >= 1 && cell.column <= kMaxColumns;
      if (!inSheet || cell.column > limits.columns) continue;
      const size_t refsBefore = refs.size();
      auto value = valueOf(cell, refs);
      const bool filled = refs.size() > refsBefore ||
                          (value && value->kind() != CellValue::Kind::Empty &&
                           !(value->kind() == CellValue::Kind::Text && value->toText().empty()));
      if (!filled) continue;
      if (cell.row > limits.rows || ++kept > limits.cells) return ReadResult::TooLarge;
      if (value) keep(out, {cell.row, cell.column}, *value);
    }
  }
}

// The shared strings that the kept cells name, read by index as the part inflates; the others are
// passed over.
ReadResult resolveShared(XmlPull& x, std::vector<SharedRef>& refs, Sheet& out) {
  if (refs.empty()) return ReadResult::Ok;
  std::sort(refs.begin(), refs.end(), [](const SharedRef& a, const SharedRef& b) { return a.index < b.index; });
  size_t next = 0;
  uint32_t index = 0;
  for (;;) {
    const XmlPull::Event e = x.next();
    if (e == XmlPull::Event::TooLarge) return ReadResult::TooLarge;
    if (e == XmlPull::Event::Broken) return ReadResult::NotAWorkbook;
    if (e == XmlPull::Event::Done) return ReadResult::Ok;  // indices beyond the list name nothing
    if (e != XmlPull::Event::Start || x.name() != "si") continue;
    std::string text;
    if (!x.selfClosing()) {
      // Only a named item's text is kept; the others are read past.
      const bool wanted = next < refs.size() && refs[next].index == index;
      std::string skipped;
      if (ReadResult r = readItem(x, "si", wanted ? text : skipped); r != ReadResult::Ok) return r;
    }
    for (; next < refs.size() && refs[next].index == index; ++next)
      keep(out, refs[next].cell, CellValue::text(decodeEscapes(text)));
    if (next == refs.size()) return ReadResult::Ok;
    ++index;
  }
}

}  // namespace

ReadResult readWorkbook(const std::string& path, Sheet& out, const ReadLimits& limits) {
  int err = 0;
  ZipPtr zip(zip_open(path.c_str(), ZIP_RDONLY, &err));
  if (!zip) return ReadResult::NotAWorkbook;

  std::string workbookPart = "xl/workbook.xml";
  auto packageRels = readRelationships(zip.get(), "");
  if (const Relationship* doc = findByType(packageRels, "/officeDocument")) workbookPart = doc->target;

  XMLDocument workbook;
  if (!parseXml(readPart(zip.get(), workbookPart), workbook)) return ReadResult::NotAWorkbook;
  std::vector<std::string> sheetIds;
  forChildren(child(workbook.RootElement(), "sheets"), "sheet", [&](const XMLElement* e) {
    const char* id = relationshipId(e);
    sheetIds.push_back(id ? id : "");
  });
  if (sheetIds.empty()) return ReadResult::NotAWorkbook;
  int active = 0;
  if (const XMLElement* view = child(child(workbook.RootElement(), "bookViews"), "workbookView"))
    active = view->IntAttribute("activeTab", 0);
  if (active < 0 || active >= static_cast<int>(sheetIds.size())) active = 0;

  auto rels = readRelationships(zip.get(), workbookPart);
  auto sheetRel = rels.find(sheetIds[static_cast<size_t>(active)]);
  if (sheetRel == rels.end()) return ReadResult::NotAWorkbook;

  Sheet sheet;
  sheet.sheetCount = static_cast<int>(sheetIds.size());
  std::vector<SharedRef> refs;
  {
    XmlPull x(zip.get(), sheetRel->second.target, limits.partBytes);
    if (!x.opened()) return ReadResult::NotAWorkbook;
    if (ReadResult r = readCells(x, limits, sheet, refs); r != ReadResult::Ok) return r;
  }
  if (!refs.empty()) {
    const Relationship* shared = findByType(rels, "/sharedStrings");
    if (shared) {
      XmlPull x(zip.get(), shared->target, limits.partBytes);
      if (x.opened())
        if (ReadResult r = resolveShared(x, refs, sheet); r != ReadResult::Ok) return r;
    }
  }
  out = std::move(sheet);
  return ReadResult::Ok;
}

}  // namespace excel
