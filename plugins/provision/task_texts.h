#pragma once
// The language texts of a deploy task's codes as the lists and dialogs show them; a code outside
// its range gives an empty text.
#include <QString>

namespace qarv::provision {

QString TaskStatusText(int status);
QString TaskTypeText(int type);
QString TaskResultText(int result);

}  // namespace qarv::provision
