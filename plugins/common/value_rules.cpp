#include "plugins/common/value_rules.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/utf8text.h"
#include "platform/win32/paths.h"
#include "plugins/host/langtext.h"

namespace qarv::plugin {

namespace {

constexpr unsigned kTextLength = 31;
constexpr unsigned kTextValue = 32;
constexpr unsigned kTextOutOfRange = 34;
constexpr unsigned kTextNotBoolean = 33;

// The whole text as a decimal number: an optional "-", then digits only; none when it is anything
// else or lies past what a long long holds.
std::optional<long long> wholeNumber(const std::string& text) {
  std::size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  unsigned long long magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    if (magnitude > (ULLONG_MAX - 9) / 10) return std::nullopt;
    magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (magnitude > static_cast<unsigned long long>(LLONG_MAX)) return std::nullopt;
  const long long value = static_cast<long long>(magnitude);
  return text[0] == '-' ? -value : value;
}


bool isNumberType(const std::string& type) {
  return type == "int" || type == "unsignedInt" || type == "long" || type == "unsignedLong";
}

void narrow(ValueRule& rule, long long low, long long high) {
  rule.low = std::max(rule.low, low);
  rule.high = std::min(rule.high, high);
}

}  // namespace

std::string OutOfRangeText(const std::string& label, bool length, long long low, long long high) {
  return label + " " + LoadLangString(length ? kTextLength : kTextValue) + LoadLangString(kTextOutOfRange) + ":(" +
         std::to_string(low) + "~" + std::to_string(high) + ")";
}

std::string NotBooleanText(const std::string& label) {
  return label + " " + LoadLangString(kTextValue) + LoadLangString(kTextNotBoolean);
}

bool BooleanText(const std::string& value) {
  return value == "0" || value == "1" || value == "true" || value == "false";
}

bool BooleanTrue(const std::string& value) { return value == "1" || value == "true"; }

std::string ValueRulesFile() { return qarv::win32::installFolder("configtemplate") + "/templateParam.ini"; }

ValueRule ParameterValueRule(const std::string& name, const std::string& type, const std::string& minValue,
                             const std::string& maxValue, const std::string& length, const std::string& rulesFile) {
  ValueRule rule;
  if (type == "boolean") {
    rule.kind = ValueRule::Kind::Boolean;
    return rule;
  }
  const bool number = isNumberType(type);
  if (!number && type != "string") return rule;
  if (number) {
    const auto low = wholeNumber(minValue), high = wholeNumber(maxValue);
    if (low || high) {
      rule.kind = ValueRule::Kind::Number;
      narrow(rule, low.value_or(LLONG_MIN), high.value_or(LLONG_MAX));
    }
  } else if (const auto most = wholeNumber(length); most && *most > 0) {
    rule.kind = ValueRule::Kind::Length;
    narrow(rule, 0, *most);
  }
  const toolbelt::IniReader file(rulesFile);
  if (file.has(name, "EnumValue")) return rule;
  // The file's number rule is for int and unsignedInt, its length rule for string.
  const char* lowKey = type == "string" ? "MinLen" : "MinValue";
  const char* highKey = type == "string" ? "MaxLen" : "MaxValue";
  if ((type == "long" || type == "unsignedLong") || !(file.has(name, lowKey) || file.has(name, highKey))) return rule;
  if (type == "string") {
    if (rule.kind == ValueRule::Kind::None) rule.low = 0;
    rule.kind = ValueRule::Kind::Length;
    rule.bytesToo = true;
  } else {
    rule.kind = ValueRule::Kind::Number;
  }
  narrow(rule, file.number(name, lowKey), file.number(name, highKey));
  return rule;
}

void ShowRuleLimits(const std::string& name, const std::string& type, std::string& minValue, std::string& maxValue,
                    std::string& length, const std::string& rulesFile) {
  const ValueRule rule = ParameterValueRule(name, type, minValue, maxValue, length, rulesFile);
  auto bound = [](long long v, long long open) { return v == open ? std::string() : std::to_string(v); };
  if (rule.kind == ValueRule::Kind::Number) {
    minValue = bound(rule.low, LLONG_MIN);
    maxValue = bound(rule.high, LLONG_MAX);
  } else if (rule.kind == ValueRule::Kind::Length) {
    length = bound(rule.high, LLONG_MAX);
  }
}

std::string ValueRuleRefusal(const std::string& label, const ValueRule& rule, const std::string& value) {
  switch (rule.kind) {
    case ValueRule::Kind::None: return {};
    case ValueRule::Kind::Boolean: return BooleanText(value) ? std::string() : NotBooleanText(label);
    case ValueRule::Kind::Number: {
      const auto number = wholeNumber(value);
      if (number && *number >= rule.low && *number <= rule.high) return {};
      return OutOfRangeText(label, false, rule.low, rule.high);
    }
    case ValueRule::Kind::Length: {
      const auto chars = static_cast<long long>(toolbelt::utf8Chars(value)), bytes = static_cast<long long>(value.size());
      const bool keeps = chars >= rule.low && chars <= rule.high && (!rule.bytesToo || (bytes >= rule.low && bytes <= rule.high));
      return keeps ? std::string() : OutOfRangeText(label, true, std::max(rule.low, 0LL), rule.high);
    }
  }
  return {};
}

std::string DataModelRuleRefusal(const std::string& name, const std::string& type, const std::string& minValue,
                                 const std::string& maxValue, const std::string& length, const std::string& value,
                                 const std::string& rulesFile) {
  return ValueRuleRefusal(name, ParameterValueRule(name, type, minValue, maxValue, length, rulesFile), value);
}

}  // namespace qarv::plugin
