#pragma once
// The language texts of a deploy task's codes as the lists and dialogs show them; a code outside
// its range gives an empty text.
#include <QString>
#include <string>

namespace qarv::provision {

QString TaskStatusText(int status);
QString TaskTypeText(int type);
QString TaskResultText(int result);
// A task's failed device: "Failed", with the CPE's fault code and text when it gave one, or with
// the server's reason when it failed the device without asking it.
QString FailedDeviceText(int faultCode, const std::string& faultString);

}  // namespace qarv::provision
