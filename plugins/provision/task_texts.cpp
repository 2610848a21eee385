#include "plugins/provision/task_texts.h"

#include "plugins/common/form_text.h"
#include "plugins/host/langtext.h"

namespace qarv::provision {

using qarv::plugin::LangText;

QString TaskStatusText(int status) { return status >= 0 && status <= 4 ? LangText(47037 + status) : QString(); }
QString TaskTypeText(int type) { return type >= 0 && type <= 1 ? LangText(47034 + type) : QString(); }
QString TaskResultText(int result) {
  if (result == 3) return LangText(47059);  // finished, and a device's outcome could not be written
  return result >= 0 && result <= 2 ? LangText(47043 + result) : QString();
}

namespace {

// The endpoint ends a list of line faults cut to its column with "; N more": said in the
// operator's language like the text around it.
std::string withMoreInLanguage(const std::string& faults) {
  const std::size_t at = faults.rfind("; ");
  const std::string tail = at == std::string::npos ? std::string() : faults.substr(at + 2);
  const std::size_t digits = tail.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string::npos || tail.substr(digits) != " more" || digits > 6) return faults;
  return faults.substr(0, at + 2) + LoadLangFormat(63566, "%d", std::stoi(tail.substr(0, digits)));
}

}  // namespace

QString DeviceResultText(const TaskDeviceData& r) {
  if (r.finishStatus == 3) return LangText(35);
  if (r.finishStatus == kDeviceAwaitingInform) return LangText(47110);
  // The server may say why the file still waits (no operator's client of the task has taken it).
  if (r.finishStatus == kDeviceUploaded)
    return r.faultString.empty() ? LangText(47113)
                                 : QString::fromStdString(LoadLangFormat(63622, "%s", r.faultString.c_str()));
  // Woken, its session still to come: said, so that a row of a waiting task is not blank.
  if (r.finishStatus == -1) return LangText(63569);
  if (r.finishStatus != 2) return {};
  if (r.faultCode == 0 && r.faultString == kDeviceDeletedFault) return LangText(47190);
  const std::string faults = withMoreInLanguage(r.faultString);
  const char* fault = faults.c_str();
  // Lines the device took stay applied although the device failed.
  if (r.lineCount > 1) {
    if (r.faultCode != 0)
      return QString::fromStdString(LoadLangFormat(47111, "%d%d%d%s", r.linesApplied, r.lineCount, r.faultCode, fault));
    return QString::fromStdString(LoadLangFormat(47112, "%d%d%s", r.linesApplied, r.lineCount, fault));
  }
  if (r.faultCode == 0) return r.faultString.empty() ? LangText(36) : QString::fromStdString(LoadLangFormat(63103, "%s", fault));
  return QString::fromStdString(LoadLangFormat(49050, "%d%s", r.faultCode, fault));
}

}  // namespace qarv::provision
