#pragma once
// Checks of what an operator typed into the plug-ins' forms: numbers in a range, dotted IPv4
// addresses.
// Easy to get wrong: a number is read as far as it goes ("12ab" reads 12, "abc" reads 0), so the
// range check passes texts that a later conversion still has to refuse.
#include <QString>
#include <string>

class QLineEdit;
class QWidget;

namespace qarv::plugin {

// The number at the start of the text: white space skipped, an optional sign, decimal digits up
// to the first other character; 0 when there are none.
long long LeadingNumber(const QString& text);

// The whole text as a decimal number (blanks and control characters around it allowed); false
// for anything else.
bool WholeNumber(const QString& text, int& value);

// Moves the focus into a control that a check refused, first bringing forward the tab pages that hold
// it: a focus on a page not shown leaves the operator reading a message about a field out of sight.
// A disabled control only has its page shown.
void FocusRefused(QWidget* control);

}  // namespace qarv::plugin

// False when the edit's number lies within [low, high]. Otherwise shows the range message (text
// 17 with the two bounds), moves the focus into the edit and returns true.
bool checkEditRange(long long low, long long high, QLineEdit* edit);
// The same for a text that must be a whole number: "12abc", an empty text or one with a sign is
// refused with the same message, whatever its leading number.
bool checkWholeEditRange(long long low, long long high, QLineEdit* edit);

// True when the text is a dotted IPv4 address: 7 to 15 characters, four groups of one to three
// decimal digits each at most 255, leading zeros allowed.
bool isValidIpAddress(const std::string& text);
