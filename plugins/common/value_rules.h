#pragma once
// The rule of a parameter's value, one for every form that sends a value to a CPE (the template
// editor, the template's Config values form, the Data Model form): the limits the data-model files
// state (a "string" its length, the number types their minimum and maximum) narrowed by the
// parameter's section of the value-rule file (templateParam.ini of the configtemplate folder). Every
// form shows and checks the one range, and one text refuses a value outside it.
//
// Easy to get wrong: the bounds go beyond an int (an unsignedInt reaches 4294967295), a missing
// data-model bound leaves its side open, a number with anything after its digits ("300x") is no
// number, the file counts a length in bytes where the data model counts characters, and a file
// section with an "EnumValue" list sets no rule (its choices are the rule). A boolean is one of "0",
// "1", "true" and "false" (xsd:boolean, as TR-069 sends it), whatever the file says.
#include <climits>
#include <string>

namespace qarv::plugin {

// "<label> value is out of range:(low~high)", or with "length" for a length, in the language in force.
std::string OutOfRangeText(const std::string& label, bool length, long long low, long long high);
// "<label> value must be 0, 1, true or false", in the language in force.
std::string NotBooleanText(const std::string& label);

// The value-rule file of the installation: <root>/configtemplate/templateParam.ini.
std::string ValueRulesFile();

struct ValueRule {
  enum class Kind { None, Number, Length, Boolean };
  Kind kind = Kind::None;
  long long low = LLONG_MIN;  // inclusive; a length's in characters
  long long high = LLONG_MAX;
  // A length the file sets is counted in bytes as well (the file's unit).
  bool bytesToo = false;
};

// True for the four texts of a boolean: "0", "1", "true", "false".
bool BooleanText(const std::string& value);
// The boolean's truth: true for "1" and "true".
bool BooleanTrue(const std::string& value);

// The rule of parameter `name` of `type`: the boolean rule for a boolean; the data-model limits (minValue and maxValue for int,
// unsignedInt, long and unsignedLong; length, in characters, for a string; an empty limit states no
// rule), narrowed by the file's MinValue/MaxValue (int, unsignedInt) or MinLen/MaxLen (string) of
// the section named after the parameter (a key that is missing counts 0, as the file's readers
// always took it).
ValueRule ParameterValueRule(const std::string& name, const std::string& type, const std::string& minValue,
                             const std::string& maxValue, const std::string& length,
                             const std::string& rulesFile = ValueRulesFile());

// The limits a form shows beside the value under the parameter's one rule, in the data model's
// texts (a side without a bound empty): `minValue` and `maxValue` of a number, `length` of a string.
void ShowRuleLimits(const std::string& name, const std::string& type, std::string& minValue, std::string& maxValue,
                    std::string& length, const std::string& rulesFile = ValueRulesFile());

// The text that refuses `value` under `rule`, naming `label`; empty when the value keeps it.
std::string ValueRuleRefusal(const std::string& label, const ValueRule& rule, const std::string& value);

// The refusal of `value` for parameter `name` under its one rule, naming the parameter.
std::string DataModelRuleRefusal(const std::string& name, const std::string& type, const std::string& minValue,
                                 const std::string& maxValue, const std::string& length, const std::string& value,
                                 const std::string& rulesFile = ValueRulesFile());

}  // namespace qarv::plugin
