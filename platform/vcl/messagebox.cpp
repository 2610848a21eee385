#include "platform/vcl/messagebox.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

namespace vcl {

namespace {

MessageBoxHook& hook() {
  static MessageBoxHook h;
  return h;
}

MessageBoxAmend& amend() {
  static MessageBoxAmend a;
  return a;
}

int firstButton(unsigned type) {
  switch (type & 0xF) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
      return IDYES;
    default:
      return IDOK;
  }
}

int closedWithoutButton(unsigned type) {
  switch (type & 0xF) {
    case MB_OK:
      return IDOK;
    case MB_YESNO:
      return IDNO;
    default:
      return IDCANCEL;
  }
}

}  // namespace

void SetMessageBoxAmend(MessageBoxAmend a) { amend() = std::move(a); }

namespace {
MessageBoxButtonTexts& buttonTexts() {
  static MessageBoxButtonTexts t;
  return t;
}
}  // namespace

void SetMessageBoxButtonTexts(MessageBoxButtonTexts texts) { buttonTexts() = std::move(texts); }

MessageBoxHook SetMessageBoxHook(MessageBoxHook h) {
  MessageBoxHook old = std::move(hook());
  hook() = std::move(h);
  return old;
}

void BuildMessageBox(QMessageBox& box, const QString& text, const QString& caption, unsigned type) {
  box.setWindowTitle(caption);
  // As the system box it stands for: texts that carry a CPE's or an operator's words are never markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  switch (type & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  QMessageBox::StandardButtons buttons;
  switch (type & 0xF) {
    case MB_OKCANCEL: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MB_YESNOCANCEL: buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    case MB_YESNO: buttons = QMessageBox::Yes | QMessageBox::No; break;
    default: buttons = QMessageBox::Ok; break;
  }
  box.setStandardButtons(buttons);
  if (buttonTexts()) {
    const std::pair<QMessageBox::StandardButton, int> answers[] = {
        {QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}, {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    for (const auto& [button, answer] : answers) {
      QAbstractButton* b = box.button(button);
      const QString label = b ? buttonTexts()(answer) : QString();
      if (!label.isEmpty()) b->setText(label);
    }
  }
}

int MessageBox(QWidget* owner, const QString& ownText, const QString& caption, unsigned type) {
  const QString text = amend() ? amend()(ownText, type) : ownText;
  if (hook()) return hook()(MessageBoxCall{owner, text, caption, type});
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    return firstButton(type);
  }

  QMessageBox box(owner);
  BuildMessageBox(box, text, caption, type);
  switch (box.exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return closedWithoutButton(type);
  }
}

}  // namespace vcl
