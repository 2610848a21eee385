#pragma once
// Numbers read from texts: a typed interval, a sampled percentage, port state or byte counter.
#include <string>
#include <string_view>

namespace qarv::telemetry {

namespace telemetry {

// The leading whole number (after blanks and a sign); false when the text has no digits there.
bool leadingInteger(const std::string& text, long long& value);
// The leading whole number of a digits-only field, 0 without digits, held within an int.
int leadingInt(const std::string& text);
// The whole text as a finite number in the C notation, whatever the locale (blanks around and a
// leading "+" allowed); false for anything else: "inf", "nan", hex, "1,5", an empty text.
bool decimalValue(const std::string& text, double& value);
// A text that a CPE controls, made safe for one log line: at most `maxBytes` bytes shown, a
// backslash, control characters and bytes beyond ASCII written as \xHH.
std::string logSafeText(std::string_view text, size_t maxBytes = 64);

}  // namespace telemetry

}  // namespace qarv::telemetry
