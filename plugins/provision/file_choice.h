#pragma once
// The file and folder dialogs of the software and backup dialogs, in one place so that tests can
// answer them in place of the operator.
#include <QString>
#include <functional>

class QWidget;

namespace qarv::provision {

namespace provision_forms {

enum class FileChoice { Open, Save, Folder };

// The path the operator chose, empty when the dialog was cancelled. `suggested` is the file name
// a save dialog proposes.
QString ChooseFile(QWidget* owner, FileChoice kind, const QString& suggested = {});

// Answers the dialogs in place of the operator (tests); an empty hook brings the dialogs back.
// Returns the hook set before.
using FileChoiceHook = std::function<QString(FileChoice kind, const QString& suggested)>;
FileChoiceHook SetFileChoiceHook(FileChoiceHook hook);

}  // namespace provision_forms

}  // namespace qarv::provision
