#pragma once
// Numbers read from texts: a typed interval, a sampled percentage, port state or byte counter.
#include <string>

namespace qarv::telemetry {

namespace telemetry {

// The leading whole number (after blanks and a sign); false when the text has no digits there.
bool leadingInteger(const std::string& text, long long& value);
// The leading whole number of a digits-only field, 0 without digits, held within an int.
int leadingInt(const std::string& text);
// The whole text as a decimal number (trailing blanks allowed); false when it is not one.
bool decimalValue(const std::string& text, double& value);

}  // namespace telemetry

}  // namespace qarv::telemetry
