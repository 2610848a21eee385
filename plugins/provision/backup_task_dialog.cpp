#include "plugins/provision/backup_task_dialog.h"

#include <QVBoxLayout>

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/form_text.h"
#include "plugins/provision/dialog_parts.h"

namespace qarv::provision {

using provision_forms::Box;
using qarv::plugin::LangText;

bool ReadBackupDelay(QComboBox* cbDispatchWay, QLineEdit* edtTime, QComboBox* cbDateUnit, int& minutes) {
  minutes = 0;
  if (cbDispatchWay->currentIndex() == 0) return true;
  QWidget* form = edtTime->window();
  if (edtTime->text().isEmpty()) {
    edtTime->setFocus();
    Box(form, 49038, vcl::MB_OK | vcl::MB_ICONWARNING);
    return false;
  }
  long long n = 0;
  const bool number = provision_forms::ReadWholeNumber(edtTime->text(), n);
  if (number && cbDateUnit->currentIndex() == 1) n *= 1440;
  if (!number || n < 1 || n > 43200) {
    edtTime->setFocus();
    Box(form, 49039, vcl::MB_OK | vcl::MB_ICONWARNING);
    return false;
  }
  minutes = static_cast<int>(n);
  return true;
}

bool BackupFolderFits(QWidget* form, const std::string& storedDir, int type, const std::vector<DeviceData>& devices) {
  constexpr std::size_t kMaxDestination = 255;
  for (const DeviceData& d : devices) {
    const std::string file = d.oui + "-" + d.serialNumber + (type == 1 ? ".log" : ".cfg");
    if (storedDir.size() + 1 + file.size() <= kMaxDestination) continue;
    const std::string device = d.oui + "-" + d.serialNumber;
    provision_forms::BoxText(form, LoadLangFormat(48204, "%s", device.c_str()), vcl::MB_OK | vcl::MB_ICONWARNING);
    return false;
  }
  return true;
}

void ShowBackupDispatch(QComboBox* cbDispatchWay, QComboBox* cbDispatchTime, QLineEdit* edtTime,
                        QComboBox* cbDateUnit) {
  const bool now = cbDispatchWay->currentIndex() == 0;
  cbDispatchTime->setVisible(now);
  edtTime->setVisible(!now);
  cbDateUnit->setVisible(!now);
}

void FillBackupDispatchLists(QComboBox* cbDispatchWay, QComboBox* cbDispatchTime, QComboBox* cbDateUnit) {
  cbDispatchWay->addItems({LangText(48021), LangText(48020)});
  cbDispatchTime->addItem(LangText(48116));
  cbDateUnit->addItems({LangText(48115), LangText(48114)});
}

QPushButton* BuildBackupTaskDialog(vcl::ModalForm* form, PluginContext* context, BackupTaskFields& f,
                                   const BackupTaskDialogHooks& hooks) {
  form->resize(880, 640);
  form->setWindowTitle(LangText(hooks.titleId));
  f.gbBasicInformation = new QGroupBox(LangText(48102), form);
  QWidget* box = f.gbBasicInformation;
  f.lblTaskName = new QLabel(LangText(48004), box);
  hooks.makeNameRow(box);
  f.lblDispatchWay = new QLabel(LangText(48131), box);
  f.cbDispatchWay = new QComboBox(box);
  f.lblDispatchTime = new QLabel(LangText(48132), box);
  f.cbDispatchTime = new QComboBox(box);
  f.edtTime = new QLineEdit(box);
  f.edtTime->setMaxLength(6);
  provision_forms::DigitsOnly(f.edtTime);
  f.cbDateUnit = new QComboBox(box);
  FillBackupDispatchLists(f.cbDispatchWay, f.cbDispatchTime, f.cbDateUnit);
  f.lblBackupDir = new QLabel(LangText(48119), box);
  f.edtBackupDir = new QLineEdit(box);
  f.edtBackupDir->setObjectName("edtBackupDir");
  QWidget* folderButton = hooks.makeFolderButton ? hooks.makeFolderButton(box) : nullptr;
  f.lblTaskDesc = new QLabel(LangText(48014), box);
  f.memoDesc = new QPlainTextEdit(box);
  f.memoDesc->setFixedHeight(64);

  auto* grid = new QGridLayout(box);
  const MarkedRow marked = [box](QWidget* field, QWidget* extra) {
    auto* row = new QHBoxLayout;
    row->addWidget(field, 1);
    if (extra) row->addWidget(extra);
    auto* star = new QLabel(QStringLiteral("*"), box);
    star->setStyleSheet(QStringLiteral("color: red;"));
    row->addWidget(star);
    return row;
  };
  grid->addWidget(f.lblTaskName, 0, 0);
  hooks.layNameRow(grid, marked);
  grid->addWidget(f.lblDispatchWay, 1, 0);
  grid->addLayout(marked(f.cbDispatchWay, nullptr), 1, 1);
  grid->addWidget(f.lblDispatchTime, 1, 2);
  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(f.cbDispatchTime, 1);
  timeRow->addWidget(f.edtTime, 1);
  timeRow->addWidget(f.cbDateUnit);
  grid->addLayout(timeRow, 1, 3);
  grid->addWidget(f.lblBackupDir, 2, 0);
  grid->addLayout(marked(f.edtBackupDir, folderButton), 2, 1, 1, 3);
  grid->addWidget(f.lblTaskDesc, 3, 0, Qt::AlignTop);
  grid->addWidget(f.memoDesc, 3, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  f.gbDeviceList = new TTaskDeviceList(form, context);
  auto* ok = new QPushButton(LangText(48112), form);
  ok->setDefault(true);
  f.bbtnCancel = new QPushButton(LangText(48113), form);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(f.bbtnCancel);
  auto* all = new QVBoxLayout(form);
  all->addWidget(f.gbBasicInformation);
  all->addWidget(f.gbDeviceList, 1);
  all->addLayout(buttons);
  return ok;
}

}  // namespace qarv::provision
