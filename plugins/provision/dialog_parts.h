#pragma once
// What the deploy and backup dialogs share: message boxes with text 1 as caption, the range check
// of a typed number, UTF-8 byte counts, time texts and the two device status images.
//
// Easy to get wrong: the module counts bytes of UTF-8 where Qt counts characters, and a typed
// number is a whole number only when every character is a digit ("12abc" is no number).
#include <QLineEdit>
#include <QPixmap>
#include <QString>
#include <string>

namespace provision_forms {

// A box with language text `id` (or `text`), caption language text 1; the button pressed.
int Box(QWidget* owner, unsigned id, unsigned type);
int BoxText(QWidget* owner, const QString& text, unsigned type);

// The text as a whole number when it is one to nine digits with no leading zero ("0" alone is a
// number), else false.
bool ReadWholeNumber(const QString& text, long long& value);

// Refuses the edit's text unless it is a whole number from `lowest` to `highest`: shows language
// text 17 with the two bounds, focuses the edit and returns true; returns false when it passes.
bool checkEditRange(QLineEdit* edit, long long lowest, long long highest);

inline std::size_t Utf8Bytes(const QString& text) { return static_cast<std::size_t>(text.toUtf8().size()); }

// The date-time text of a time in seconds; empty for 0.
QString TimeText(int seconds);

// Image 0 (online) or 1 (any other status) of a device row.
const QPixmap& DeviceStatusImage(int status);

// The edit style that takes digits only.
void DigitsOnly(QLineEdit* edit);

}  // namespace provision_forms
