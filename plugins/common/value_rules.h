#pragma once
// The rules of a parameter's value as the data-model files state them and the forms show them beside
// the value: a "string" its length, the number types their minimum and maximum. One check for every
// form that sends a value to a CPE, and one text for a value outside a rule.
//
// Easy to get wrong: the bounds go beyond an int (an unsignedInt reaches 4294967295), a missing bound
// leaves its side open, and a number with anything after its digits ("300x") is no number.
#include <string>

namespace qarv::plugin {

// "<label> value is out of range:(low~high)", or with "length" for a length, in the language in force.
std::string OutOfRangeText(const std::string& label, bool length, long long low, long long high);

// The text that refuses `value` for the parameter `name` of `type` under its data-model limits
// (minValue and maxValue for int, unsignedInt, long and unsignedLong; length, in characters, for a
// string; an empty limit states no rule); empty when the value keeps them.
std::string DataModelRuleRefusal(const std::string& name, const std::string& type, const std::string& minValue,
                                 const std::string& maxValue, const std::string& length, const std::string& value);

}  // namespace qarv::plugin
