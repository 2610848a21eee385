#include "platform/langtable/texttable.h"

#include <algorithm>

#include "platform/toolbelt/utf8text.h"

namespace qarv::lang {

const char* findText(const TextTable& table, TextDomain domain, std::uint32_t id) {
  const TextEntry* begin = domain == TextDomain::Server ? table.server : table.client;
  std::size_t count = domain == TextDomain::Server ? table.serverCount : table.clientCount;
  const TextEntry* end = begin + count;
  const TextEntry* it =
      std::lower_bound(begin, end, id, [](const TextEntry& e, std::uint32_t v) { return e.id < v; });
  return it != end && it->id == id ? it->text : nullptr;
}

namespace {

bool unescape(const std::string& raw, std::string& out, std::string& why) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\0') {
      why = "NUL byte in text";
      return false;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= raw.size()) {
      why = "backslash at end of text";
      return false;
    }
    char e = raw[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      default:
        why = std::string("unknown escape \\") + e;
        return false;
    }
  }
  return true;
}

}  // namespace

bool parseTableText(const std::string& content, ParsedTable& out, std::string& error) {
  out = ParsedTable{};
  std::vector<ParsedEntry>* section = nullptr;
  std::size_t pos = 0;
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  int lineNo = 0;
  while (pos < content.size()) {
    std::size_t nl = content.find('\n', pos);
    std::string line = content.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? content.size() : nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(lineNo) + ": " + why;
      return false;
    };
    if (line.empty() || line[0] == '#') continue;
    if (line == "[server]") {
      section = &out.server;
      continue;
    }
    if (line == "[client]") {
      section = &out.client;
      continue;
    }
    if (line[0] == '[') return fail("unknown section " + line);
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) return fail("no tab between id and text");
    std::string idText = line.substr(0, tab);
    if (idText.empty() || idText.size() > 5 ||
        !std::all_of(idText.begin(), idText.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      return fail("id is not a number of at most five digits");
    unsigned long id = std::stoul(idText);
    if (id > 65535) return fail("id above 65535");
    if (!section) return fail("text before the first [server] or [client] line");
    std::string raw = line.substr(tab + 1);
    if (!toolbelt::isUtf8(raw)) return fail("text is not valid UTF-8");
    std::string text, why;
    if (!unescape(raw, text, why)) return fail(why);
    if (text.size() > 4095) return fail("text longer than 4095 bytes");
    section->push_back({static_cast<std::uint32_t>(id), std::move(text), lineNo});
  }
  for (auto* list : {&out.server, &out.client}) {
    std::stable_sort(list->begin(), list->end(),
                     [](const ParsedEntry& a, const ParsedEntry& b) { return a.id < b.id; });
    for (std::size_t i = 1; i < list->size(); ++i) {
      if ((*list)[i].id == (*list)[i - 1].id) {
        error = "line " + std::to_string((*list)[i].line) + ": id " + std::to_string((*list)[i].id) +
                " already given on line " + std::to_string((*list)[i - 1].line);
        return false;
      }
    }
  }
  return true;
}

}  // namespace qarv::lang
