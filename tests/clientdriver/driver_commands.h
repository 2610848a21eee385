#pragma once
// The driver's commands on the client's windows, run in the GUI thread. A command is a list of
// words (the command and its arguments); the answer is "ok<TAB>payload" or "err<TAB>reason".
#include <QString>
#include <QStringList>

namespace clientdriver {

QString runCommand(const QStringList& words);
// Answers the client's message boxes from now on (the driver's hook in platform/vcl).
void installMessageBoxHook();

}  // namespace clientdriver
