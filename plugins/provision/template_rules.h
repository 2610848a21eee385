#pragma once
// The value form's four files in the installation's configtemplate folder: Configtemplate.ini (label keys by template
// type section), templateEng.ini and templateChs.ini (label texts), templateParam.ini (value
// lists and limits by parameter name). Only read here.
//
// Easy to get wrong: a parameter with an "EnumValue" list is never checked against limits, and
// "boolean" is always the pair of texts 29 ("1") and 30 ("0") whatever the files say.
#include <map>
#include <string>
#include <vector>

#include "platform/win32/paths.h"
#include "plugins/common/value_rules.h"
#include "plugins/provision/template_format.h"

namespace qarv::provision {

namespace template_rules {

// <installation root>/configtemplate, wherever the client was started from.
std::string rulesFolder();

// The template's class by the first base object found in an object path (-1: none), and the
// section name of a class ("" for -1).
int detectTemplateType(const std::string& objectPath);
std::string typeSectionName(int templateType);

// Label texts by object path and parameter name, the first found for a key winning.
std::map<std::string, std::string> loadParamLabels(const std::string& section, const std::vector<_TemplateNode>& nodes,
                                                   bool chinese, const std::string& folder = rulesFolder());
// The choice texts of a parameter; empty: it gets an edit box.
std::vector<std::string> paramChoices(const std::string& name, const std::string& type,
                                      const std::string& folder = rulesFolder());

// The verdict of the value check: `passed`, or the text of the one message to show.
struct ParamCheck {
  bool passed = false;
  std::string message;
};
// Checks the values in line order under each parameter's one rule (the data model's limits of its
// object in `modelFolder`, narrowed by the rules file; plugins/common value_rules) and stops at the
// first that fails. A template whose class is unknown, or a missing rules file, fails with language
// text 8.
ParamCheck checkParamValues(const std::string& section, const std::vector<_TemplateNode>& nodes,
                            std::map<std::string, std::string>& labels, const std::string& folder = rulesFolder(),
                            const std::string& modelFolder = qarv::win32::installFolder("datamodel"));

// The first SetParameterValues line of a content text (lines joined by CR LF, as the module reads
// them) whose value breaks its parameter's one rule, the same rule the editor and the value form
// check (the data model's type and limits where the model holds the parameter, else the line's
// type); the text names the line, its number and the rule. Empty when every line keeps its rule.
std::string contentValueRefusal(const std::string& content,
                                const std::string& modelFolder = qarv::win32::installFolder("datamodel"),
                                const std::string& rulesFile = qarv::plugin::ValueRulesFile());

}  // namespace template_rules

}  // namespace qarv::provision
