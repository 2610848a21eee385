#include "plugins/admin/operlog_texts.h"

#include <cstdio>
#include <ctime>
#include <algorithm>
#include <list>
#include <vector>

#include "plugins/host/langtext.h"
#include "plugins/host/rights_catalogue.h"
#include "platform/toolbelt/timetext.h"
#include "plugins/common/text_split.h"

namespace qarv::admin {

namespace {

constexpr int kListDescriptionId = 60051;  // its second element is a ","-list of text ids
constexpr int kChangedParamsId = 60061;    // the same, the changed system parameters' captions
constexpr int kMostArguments = 5;
// Refusals for a right whose second element names the rights (ids separated by blanks).
constexpr int kRefusedNamedRight = 65032;
constexpr int kRefusedNamedRightCounted = 65033;

// The number at the start of an element, 0 when there is none.
int leadingId(const std::string& element) {
  std::size_t i = 0;
  while (i < element.size() && (element[i] == ' ' || element[i] == '\t')) ++i;
  bool negative = false;
  if (i < element.size() && (element[i] == '+' || element[i] == '-')) negative = element[i++] == '-';
  long value = 0;
  for (; i < element.size() && element[i] >= '0' && element[i] <= '9' && value < 100000000; ++i)
    value = value * 10 + (element[i] - '0');
  return static_cast<int>(negative ? -value : value);
}

std::string textOf(const std::string& element) {
  const int id = leadingId(element);
  return id > 0 ? LoadLangString(static_cast<unsigned>(id)) : std::string();
}

// Every "%s" of the text in turn gets the next argument; places without one get nothing. A
// "{one|many}" after a place is the word's form for the number placed last: "one" for 1, else
// "many" ("from %s address{|es}"); a language without plurals writes the word alone.
std::string fillPlaces(const std::string& text, const std::vector<std::string>& args) {
  std::string out, last;
  std::size_t used = 0, from = 0;
  while (from < text.size()) {
    const std::size_t place = text.find("%s", from), brace = text.find('{', from);
    const std::size_t close = brace == std::string::npos ? brace : text.find('}', brace);
    const std::size_t bar = close == std::string::npos ? close : text.find('|', brace);
    const bool choice = bar != std::string::npos && bar < close && (place == std::string::npos || brace < place);
    if (choice) {
      out.append(text, from, brace - from);
      out += last == "1" ? text.substr(brace + 1, bar - brace - 1) : text.substr(bar + 1, close - bar - 1);
      from = close + 1;
    } else if (place != std::string::npos) {
      out.append(text, from, place - from);
      last = used < args.size() ? args[used++] : std::string();
      out += last;
      from = place + 2;
    } else {
      break;
    }
  }
  if (from < text.size()) out.append(text, from, std::string::npos);
  return out;
}

// "@" and one to five digits: an argument that names a language text (a monitor item's name), so
// the reader sees it in the chosen language.
bool isTextReference(const std::string& arg) {
  if (arg.size() < 2 || arg.size() > 6 || arg[0] != '@') return false;
  return std::all_of(arg.begin() + 1, arg.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string quoted(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string operLogTableNameFor(long long seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char name[50];
  std::snprintf(name, sizeof name, "t_operate_note%d%02d", parts.tm_year + 1900, parts.tm_mon + 1);
  return name;
}

std::string currentOperLogTableName() { return operLogTableNameFor(static_cast<long long>(std::time(nullptr))); }

std::string formatOperLogRow(const std::string& stored) {
  if (stored.empty()) return {};
  std::string text = stored;
  if (text.back() != ';') text += ';';
  std::list<std::string> pieces;
  splitString(text, pieces, ";");
  std::vector<std::string> elements(pieces.begin(), pieces.end());
  if (elements.empty()) return {};
  const std::string base = textOf(elements[0]);
  if (elements.size() == 1) return base;

  if (leadingId(elements[0]) == kListDescriptionId || leadingId(elements[0]) == kChangedParamsId) {
    const bool params = leadingId(elements[0]) == kChangedParamsId;
    std::list<std::string> ids;
    splitString(elements[1], ids, ",");
    std::string names;
    for (auto it = ids.begin(); it != ids.end(); ++it) {
      if (it != ids.begin()) names += params ? ", " : " ";
      names += textOf(*it);
    }
    return params ? base + " " + names : base + names;
  }
  std::vector<std::string> args(elements.begin() + 1,
                                elements.begin() + 1 + std::min<std::size_t>(elements.size() - 1, kMostArguments));
  for (std::string& arg : args)
    if (isTextReference(arg)) arg = LoadLangString(static_cast<unsigned>(std::stoul(arg.substr(1))));
  const int id = leadingId(elements[0]);
  if ((id == kRefusedNamedRight || id == kRefusedNamedRightCounted) && args.size() > 1) {
    // The rights as the operator finds them in the rights tree, as the client's refusal box names them.
    std::list<std::string> ids;
    splitString(args[1] + " ", ids, " ");
    std::string names;
    for (const std::string& right : ids)
      if (!right.empty()) names += (names.empty() ? "" : " / ") + RightCaptionPath(right);
    args[1] = names;
  }
  return fillPlaces(base, args);
}

std::string operLogModuleName(int moduleId) {
  return moduleId >= 0 && moduleId <= 7 ? LoadLangString(38124 + static_cast<unsigned>(moduleId)) : std::string();
}

std::string operLogResultName(int result) {
  switch (result) {
    case 0:
      return LoadLangString(38134);
    case 1:
      return LoadLangString(38132);
    case 2:
      return LoadLangString(38133);
    default:
      return {};
  }
}

std::string operLogTimeText(int seconds) {
  if (seconds == 0) return {};
  char text[20] = {};
  gmt_datetime_to_string(seconds, text);
  return text;
}

std::string buildOperLogSelect(const std::string& tableName, const OperLogConditions& c) {
  std::string sql = "SELECT ID,OPERATOR,IPADDRESS,MODULEID,OPERTIME,OPERDESC,RESULT FROM " + tableName;
  std::vector<std::string> terms;
  if (c.operatorName) terms.push_back("OPERATOR=" + quoted(*c.operatorName));
  if (c.timeFrom && c.timeTo)
    terms.push_back("(OPERTIME>=" + std::to_string(*c.timeFrom) + " AND OPERTIME<=" + std::to_string(*c.timeTo) + ")");
  if (c.address) terms.push_back("IPADDRESS=" + quoted(*c.address));
  if (c.moduleId) terms.push_back("MODULEID=" + std::to_string(*c.moduleId));
  if (c.result) terms.push_back("RESULT=" + std::to_string(*c.result));
  for (std::size_t i = 0; i < terms.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + terms[i];
  return sql + " ORDER BY OPERTIME DESC;";
}

}  // namespace qarv::admin
