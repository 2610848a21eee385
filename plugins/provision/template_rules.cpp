#include "plugins/provision/template_rules.h"

#include <cstdint>

#include "plugins/host/langtext.h"
#include "platform/win32/paths.h"
#include "platform/toolbelt/ini.h"
#include "plugins/common/value_rules.h"

namespace qarv::provision {

namespace template_rules {

std::string rulesFolder() { return qarv::win32::installFolder("configtemplate"); }

namespace {

struct TypeBase {
  const char* section;
  const char* base;
};
// In class order: the first base object found decides.
constexpr TypeBase kTypes[] = {
    {"PPPOE", "WANDevice.1.WANConnectionDevice.1.WANPPPConnection"},
    {"QOS", "QueueManagement.Classification"},
    {"ROUTING", "Layer3Forwarding.Forwarding"},
    {"WAN", "WANDevice.1.WANConnectionDevice.1.WANIPConnection"},
    {"LAN", "LANDevice.1.LANHostConfigManagement"},
    {"NTP", "Time"},
    {"VOIP", "Services.VoiceService.1.VoiceProfile.1"},
    {"WIFI", "LANDevice.1.WLANConfiguration.1"},
};

// An open ini file, closed on every way out.
class Ini {
 public:
  explicit Ini(const std::string& path) : ini_(ini_open(path.c_str())) {}
  ~Ini() {
    if (ini_) ini_close(ini_);
  }
  Ini(const Ini&) = delete;
  Ini& operator=(const Ini&) = delete;
  explicit operator bool() const { return ini_ != nullptr; }
  std::string text(const std::string& section, const std::string& key) const {
    return ini_get_string_value(ini_, section.c_str(), key.c_str(), "");
  }
  int number(const std::string& section, const char* key) const {
    return ini_get_int_value(ini_, section.c_str(), key, 0);
  }

 private:
  ini_t ini_;
};

std::string paramFile(const std::string& folder) { return folder + "/templateParam.ini"; }

}  // namespace

int detectTemplateType(const std::string& objectPath) {
  for (int i = 0; i < static_cast<int>(std::size(kTypes)); ++i)
    if (objectPath.find(kTypes[i].base) != std::string::npos) return i;
  return -1;
}

std::string typeSectionName(int templateType) {
  if (templateType < 0 || templateType >= static_cast<int>(std::size(kTypes))) return {};
  return kTypes[templateType].section;
}

std::map<std::string, std::string> loadParamLabels(const std::string& section, const std::vector<_TemplateNode>& nodes,
                                                   bool chinese, const std::string& folder) {
  std::map<std::string, std::string> labels;
  Ini keys(folder + "/Configtemplate.ini");
  if (!keys) return labels;
  Ini texts(folder + (chinese ? "/templateChs.ini" : "/templateEng.ini"));
  if (!texts) return labels;
  auto label = [&](const std::string& key) { labels.emplace(key, texts.text(section, keys.text(section, key))); };
  std::string previousPath;
  for (const _TemplateNode& node : nodes) {
    if (node.objectPath != previousPath) {
      previousPath = node.objectPath;
      label(node.objectPath);
    }
    label(node.paramName);
  }
  return labels;
}

std::vector<std::string> paramChoices(const std::string& name, const std::string& type, const std::string& folder) {
  if (type == "boolean") return {LoadLangString(29), LoadLangString(30)};
  Ini rules(paramFile(folder));
  if (!rules) return {};
  const std::string list = rules.text(name, "EnumValue");
  std::vector<std::string> choices;
  if (list.empty()) return choices;
  std::size_t from = 0;
  for (std::size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
    choices.push_back(list.substr(from, comma - from));
  choices.push_back(list.substr(from));
  return choices;
}

int atoiValue(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + (text[i] - '0');
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

namespace {

// The refusal of one value under its parameter's section of the rules file; empty when it passes.
std::string refusalUnder(const Ini& rules, const std::string& name, const std::string& type, const std::string& value,
                         const std::string& label) {
  if (!rules.text(name, "EnumValue").empty()) return {};
  if (type == "unsignedInt" || type == "int") {
    const long long low = rules.number(name, "MinValue"), high = rules.number(name, "MaxValue");
    const int number = atoiValue(value);
    if (number < low || number > high) return qarv::plugin::OutOfRangeText(label, false, low, high);
  } else if (type == "string") {
    const long long low = rules.number(name, "MinLen"), high = rules.number(name, "MaxLen");
    const long long length = static_cast<long long>(value.size());
    if (length < low || length > high) return qarv::plugin::OutOfRangeText(label, true, low, high);
  }
  return {};
}

}  // namespace

ParamCheck checkParamValues(const std::string& section, const std::vector<_TemplateNode>& nodes,
                            std::map<std::string, std::string>& labels, const std::string& folder) {
  ParamCheck check;
  Ini rules(paramFile(folder));
  // Without its class or its rules the template cannot be checked: say so rather than keep OK dead.
  if (section.empty() || !rules) {
    check.message = LoadLangString(8);
    return check;
  }
  for (const _TemplateNode& node : nodes) {
    const auto label = labels.find(node.paramName);
    check.message = refusalUnder(rules, node.paramName, node.paramType, node.paramValue,
                                 label != labels.end() ? label->second : std::string());
    if (!check.message.empty()) return check;
  }
  check.passed = true;
  return check;
}

std::string paramValueRefusal(const std::string& name, const std::string& type, const std::string& value,
                              const std::string& folder) {
  Ini rules(paramFile(folder));
  if (!rules) return {};
  for (const char* key : {"MinValue", "MaxValue", "MinLen", "MaxLen"})
    if (!rules.text(name, key).empty()) return refusalUnder(rules, name, type, value, name);
  return {};
}

}  // namespace template_rules

}  // namespace qarv::provision
