/*
 * Sends each request for a path either to an installed hook or to the matching Qt dialog.
 * ChooseFile and SetFileChoiceHook share one hook object, which is built on first use.
 */
#include "plugins/provision/file_choice.h"

#include <QFileDialog>

namespace qarv::provision {

namespace provision_forms {

namespace {
FileChoiceHook& hook() {
  static FileChoiceHook h;
  return h;
}
}  // namespace

QString ChooseFile(QWidget* owner, FileChoice kind, const QString& suggested) {
  if (hook()) return hook()(kind, suggested);
  const QString all = QStringLiteral("All file(*.*) (*)");
  switch (kind) {
    case FileChoice::Open: return QFileDialog::getOpenFileName(owner, {}, {}, all);
    case FileChoice::Save:
      // The library asks about an existing file itself.
      return QFileDialog::getSaveFileName(owner, {}, suggested, all, nullptr, QFileDialog::DontConfirmOverwrite);
    case FileChoice::Folder: return QFileDialog::getExistingDirectory(owner, {}, {}, QFileDialog::ShowDirsOnly);
  }
  return {};
}

FileChoiceHook SetFileChoiceHook(FileChoiceHook h) {
  // The old hook is moved out before the new one goes in, so the caller can hand it back later.
  FileChoiceHook before = std::move(hook());
  hook() = std::move(h);
  return before;
}

}  // namespace provision_forms

}  // namespace qarv::provision
