#pragma once
// The language texts of a deploy task's codes as the lists and dialogs show them; a code outside
// its range gives an empty text.
#include <QString>
#include <string>

#include "plugins/provision/records.h"

namespace qarv::provision {

QString TaskStatusText(int status);
QString TaskTypeText(int type);
QString TaskResultText(int result);
// A task's device as its Result reads: done; waiting for its next Inform (not woken); failed:
// "Failed", with the CPE's fault code and text when it gave one, or with the server's reason when it
// failed the device without asking it, led by how many of its lines it took when its work went as
// several lines; empty while pending.
QString DeviceResultText(const TaskDeviceData& row);

}  // namespace qarv::provision
