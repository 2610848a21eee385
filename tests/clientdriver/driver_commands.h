#pragma once
// The driver's commands on the client's windows, run in the GUI thread. A command is a list of
// words (the command and its arguments); the answer is "ok<TAB>payload" or "err<TAB>reason".
//   window, windows, boxes, answer <button id>, close, print <pdf path> (in a print preview),
//   file <path> (in a file dialog: picks it and accepts)
//   exists|click|text|checked|visible|enabled <control>; click <list> <row> (a row by its first cell,
//   else by any cell)
//   type <control> <text>, choose <control> <item or row> [<more rows>], tick <control> <0|1> [<row>]
//   press <control> <keys> (a key sequence such as "Ctrl+D", shortcuts included)
//   rows|checks <list>, image <control> <png path>
//   scroll <scroll area> <h|v> (shown, maximum, page step, extent), axis <chart view> <x|y> (labels)
// A control goes by its object name.
#include <QString>
#include <QStringList>

namespace clientdriver {

QString runCommand(const QStringList& words);
// Answers the client's message boxes from now on (the driver's hook in platform/vcl).
void installMessageBoxHook();

}  // namespace clientdriver
