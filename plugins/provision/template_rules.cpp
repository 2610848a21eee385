#include "plugins/provision/template_rules.h"

#include "plugins/host/langtext.h"
#include "platform/win32/paths.h"
#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/utf8text.h"
#include "plugins/common/datamodel_reader.h"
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
  toolbelt::IniReader keys(folder + "/Configtemplate.ini");
  if (!keys) return labels;
  toolbelt::IniReader texts(folder + (chinese ? "/templateChs.ini" : "/templateEng.ini"));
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
  toolbelt::IniReader rules(paramFile(folder));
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


ParamCheck checkParamValues(const std::string& section, const std::vector<_TemplateNode>& nodes,
                            std::map<std::string, std::string>& labels, const std::string& folder,
                            const std::string& modelFolder) {
  ParamCheck check;
  const std::string rulesFile = paramFile(folder);
  // Without its class or its rules the template cannot be checked: say so rather than keep OK dead.
  if (section.empty() || !toolbelt::IniReader(rulesFile)) {
    check.message = LoadLangString(8);
    return check;
  }
  // The models are read once for the whole check, not once a line.
  qarv::plugin::DataModelLookup models(modelFolder);
  for (const _TemplateNode& node : nodes) {
    // The one rule of the parameter, as the template editor shows and checks it.
    qarv::plugin::DataModelItem model;
    models.find(node.objectPath, node.paramName, model);
    const auto rule = qarv::plugin::ParameterValueRule(node.paramName, node.paramType, model.minValue, model.maxValue,
                                                       model.length, rulesFile);
    const auto label = labels.find(node.paramName);
    check.message = qarv::plugin::ValueRuleRefusal(label != labels.end() ? label->second : std::string(), rule,
                                                   node.paramValue);
    if (!check.message.empty()) return check;
  }
  check.passed = true;
  return check;
}

std::string contentValueRefusal(const std::string& content, const std::string& modelFolder,
                                const std::string& rulesFile) {
  constexpr unsigned kTextLineBreaksRule = 45091;
  qarv::plugin::DataModelLookup models(modelFolder);
  std::string objectPath;
  int number = 0;
  for (const std::string& line : template_format::textLines(content)) {
    ++number;
    if (line.find(';') == std::string::npos) {
      objectPath = line;
      continue;
    }
    if (line.compare(0, 19, "SetParameterValues:") != 0) continue;
    _TemplateNode node;
    template_format::parseTemplateLine(line, node);
    qarv::plugin::DataModelItem model;
    const bool known = models.find(objectPath, node.paramName, model);
    const std::string refusal = qarv::plugin::DataModelRuleRefusal(
        node.paramName, known && !model.type.empty() ? model.type : node.paramType, model.minValue, model.maxValue,
        model.length, node.paramValue, rulesFile);
    // A line may be a thousand bytes long: the box shows its start.
    if (!refusal.empty())
      return LoadLangFormat(kTextLineBreaksRule, "%d%s%s", number, toolbelt::cutChars(line, 80).c_str(),
                            refusal.c_str());
  }
  return {};
}

}  // namespace template_rules

}  // namespace qarv::provision
