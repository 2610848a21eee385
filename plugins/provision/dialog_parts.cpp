#include "plugins/provision/dialog_parts.h"

#include <QPainter>
#include <QRegularExpressionValidator>

#include "plugins/host/langtext.h"
#include "platform/toolbelt/timetext.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/Selectdevicefrm.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_text.h"
#include "plugins/provision/provision_forms.h"

namespace qarv::provision {

namespace provision_forms {

using qarv::plugin::LangText;

bool ReadWholeNumber(const QString& text, long long& value) {
  if (text.isEmpty() || text.size() > 9) return false;
  for (QChar c : text)
    if (c < '0' || c > '9') return false;
  if (text.size() > 1 && text[0] == '0') return false;
  value = text.toLongLong();
  return true;
}

bool refuseLongTaskName(QWidget* form, QWidget* edit, const std::string& name, unsigned type) {
  if (name.size() <= kTaskNameBytes) return false;
  Box(form, 49030, type);
  edit->setFocus();
  return true;
}

QString TimeText(int seconds) {
  if (seconds == 0) return {};
  char text[20] = {};
  gmt_datetime_to_string(seconds, text);
  return QString::fromLatin1(text);
}

bool RunDevicePicker(QWidget* owner, PluginContext* context, const std::function<void(TSelectDeviceForm&)>& picked) {
  bool ok = false;
  try {
    SelectDeviceForm = new TSelectDeviceForm(owner, context);
    if (SelectDeviceForm->ShowModal() == vcl::mrOk) {
      ok = true;
      picked(*SelectDeviceForm);
    }
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
  }
  delete SelectDeviceForm;
  SelectDeviceForm = nullptr;
  return ok;
}

void DigitsOnly(QLineEdit* edit) {
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
}

}  // namespace provision_forms

}  // namespace qarv::provision
