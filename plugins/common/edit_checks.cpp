#include "plugins/common/edit_checks.h"

#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>

#include "plugins/host/langtext.h"
#include "platform/toolbelt/ipv4text.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/form_text.h"

namespace qarv::plugin {

namespace {
constexpr unsigned kTextBoxCaption = 1;
constexpr unsigned kTextRange = 17;
}  // namespace

long long LeadingNumber(const QString& text) {
  const std::string s = text.toStdString();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (value > (9223372036854775807LL - 9) / 10) break;  // far outside every range checked
    value = value * 10 + (s[i] - '0');
  }
  return negative ? -value : value;
}

bool WholeNumber(const QString& text, int& value) {
  bool ok = false;
  const int v = QString::fromStdString(TrimText(text)).toInt(&ok, 10);
  if (ok) value = v;
  return ok;
}

void FocusRefused(QWidget* control) {
  if (!control) return;
  for (QWidget* page = control; page && page->parentWidget(); page = page->parentWidget()) {
    auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
    if (!stack) continue;
    if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget()); tabs && tabs->indexOf(page) >= 0)
      tabs->setCurrentWidget(page);
  }
  if (control->isEnabled()) control->setFocus();
}

}  // namespace qarv::plugin

namespace {

bool refuseRange(long long low, long long high, QLineEdit* edit) {
  const std::string message =
      LoadLangFormat(qarv::plugin::kTextRange, "%s%s", std::to_string(low).c_str(), std::to_string(high).c_str());
  // The page that holds the field shows before the box does: the box says what, the page where.
  qarv::plugin::FocusRefused(edit);
  vcl::MessageBox(edit->window(), QString::fromStdString(message),
                  QString::fromStdString(LoadLangString(qarv::plugin::kTextBoxCaption)),
                  vcl::MB_OK | vcl::MB_ICONWARNING);
  return true;
}

}  // namespace

bool checkEditRange(long long low, long long high, QLineEdit* edit) {
  const long long value = qarv::plugin::LeadingNumber(edit->text());
  if (value >= low && value <= high) return false;
  return refuseRange(low, high, edit);
}

bool checkWholeEditRange(long long low, long long high, QLineEdit* edit) {
  const std::string text = edit->text().toStdString();
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits) return refuseRange(low, high, edit);
  return checkEditRange(low, high, edit);
}

bool isValidIpAddress(const std::string& text) { return toolbelt::parseDottedIpv4(text).has_value(); }
