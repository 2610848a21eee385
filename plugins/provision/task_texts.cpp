#include "plugins/provision/task_texts.h"

#include "plugins/common/form_text.h"
#include "plugins/host/langtext.h"

namespace qarv::provision {

using qarv::plugin::LangText;

QString TaskStatusText(int status) { return status >= 0 && status <= 4 ? LangText(47037 + status) : QString(); }
QString TaskTypeText(int type) { return type >= 0 && type <= 1 ? LangText(47034 + type) : QString(); }
QString TaskResultText(int result) { return result >= 0 && result <= 2 ? LangText(47043 + result) : QString(); }

QString FailedDeviceText(int faultCode, const std::string& faultString) {
  if (faultCode == 0)
    return faultString.empty() ? LangText(36) : QString::fromStdString(LoadLangFormat(63103, "%s", faultString.c_str()));
  return QString::fromStdString(LoadLangFormat(49050, "%d%s", faultCode, faultString.c_str()));
}

}  // namespace qarv::provision
