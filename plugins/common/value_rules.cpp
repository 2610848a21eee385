#include "plugins/common/value_rules.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "platform/toolbelt/utf8text.h"
#include "plugins/host/langtext.h"

namespace qarv::plugin {

namespace {

constexpr unsigned kTextLength = 31;
constexpr unsigned kTextValue = 32;
constexpr unsigned kTextOutOfRange = 34;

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

}  // namespace

std::string OutOfRangeText(const std::string& label, bool length, long long low, long long high) {
  return label + " " + LoadLangString(length ? kTextLength : kTextValue) + LoadLangString(kTextOutOfRange) + ":(" +
         std::to_string(low) + "~" + std::to_string(high) + ")";
}

std::string DataModelRuleRefusal(const std::string& name, const std::string& type, const std::string& minValue,
                                 const std::string& maxValue, const std::string& length, const std::string& value) {
  if (isNumberType(type)) {
    const auto low = wholeNumber(minValue), high = wholeNumber(maxValue);
    if (!low && !high) return {};
    const auto number = wholeNumber(value);
    if (number && (!low || *number >= *low) && (!high || *number <= *high)) return {};
    return OutOfRangeText(name, false, low.value_or(LLONG_MIN), high.value_or(LLONG_MAX));
  }
  if (type == "string") {
    const auto most = wholeNumber(length);
    if (!most || *most <= 0 || static_cast<long long>(toolbelt::utf8Chars(value)) <= *most) return {};
    return OutOfRangeText(name, true, 0, *most);
  }
  return {};
}

}  // namespace qarv::plugin
