#pragma once
// Message boxes: one call with text, caption and a type made of a button kind and an icon kind,
// answered with the id of the button pressed.
//
// Without a screen (Qt's offscreen platform) nobody could press a button, so a box is not shown:
// its caption and text go to standard error and the first button's id is the answer. A hook, set
// by tests, answers boxes in place of the person.
#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

namespace vcl {

// Button kinds (low four bits of the type).
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
// Icon kinds.
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a modal box owned by `owner` (may be null) and returns the id of the button pressed;
// closing the box without a button gives IDCANCEL, or IDNO for a Yes/No box, or IDOK for an
// OK box.
int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type);

// The box as MessageBox shows it (text, caption, icon, buttons and their texts), not shown: for
// pictures of it.
void BuildMessageBox(QMessageBox& box, const QString& text, const QString& caption, unsigned type);

struct MessageBoxCall {
  QWidget* owner;
  QString text;
  QString caption;
  unsigned type;
};
using MessageBoxHook = std::function<int(const MessageBoxCall&)>;

// Replaces the person who answers boxes (an empty hook brings the real boxes back); returns the
// hook that was set before. GUI thread only.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// Gives the program a word on every box before it shows (or reaches the hook): the text returned is
// shown in place of the box's own. The client uses it so that the failure box of a request the hub
// refused for a right says why, instead of a second box saying it. Empty: boxes show their own text.
// GUI thread only.
using MessageBoxAmend = std::function<QString(const QString& text, unsigned type)>;
void SetMessageBoxAmend(MessageBoxAmend amend);

// The text of a box's button by its answer (IDOK, IDCANCEL, IDYES, IDNO) in the program's language;
// an empty text (or no function) leaves Qt's own. GUI thread only.
using MessageBoxButtonTexts = std::function<QString(int answer)>;
void SetMessageBoxButtonTexts(MessageBoxButtonTexts texts);

}  // namespace vcl
