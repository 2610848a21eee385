#include "plugins/provision/Addsoftwarefrm.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <climits>
#include <ctime>

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_help.h"
#include "plugins/common/form_text.h"
#include "plugins/provision/Devsoftwarelibraryfrm.h"
#include "plugins/provision/Selectdevicetypefrm.h"
#include "plugins/provision/Updownsoftwareprogress.h"
#include "plugins/provision/caches.h"
#include "plugins/provision/dialog_parts.h"
#include "plugins/provision/file_choice.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/show_child.h"
#include "plugins/provision/software_requests.h"
#include "plugins/provision/software_texts.h"

namespace qarv::provision {

using provision_forms::Box;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;
using qarv::plugin::Utf8;

TAddSoftwareForm::TAddSoftwareForm(QWidget* owner, PluginContext* ctx) : vcl::ModalForm(owner), context(ctx) {
  resize(520, 400);
  setWindowTitle(QStringLiteral("Add Software Form"));
  gbSoftwareInfo = new QGroupBox(LangText(51003), this);
  auto mark = [this] {
    auto* star = new QLabel(QStringLiteral("*"), gbSoftwareInfo);
    star->setStyleSheet(QStringLiteral("color: red;"));
    return star;
  };
  lblSoftwareName = new QLabel(LangText(51004), gbSoftwareInfo);
  edtSoftwareName = new QLineEdit(gbSoftwareInfo);
  btnSelect = new QPushButton(QStringLiteral("..."), gbSoftwareInfo);
  btnSelect->setFixedWidth(36);
  lblSoftwareType = new QLabel(LangText(51005), gbSoftwareInfo);
  edtSoftwareType = new QLineEdit(gbSoftwareInfo);
  lblVersion = new QLabel(LangText(51006), gbSoftwareInfo);
  edtVersion = new QLineEdit(gbSoftwareInfo);
  lblSuitableDevice = new QLabel(LangText(51007), gbSoftwareInfo);
  edtSuitableDevice = new QLineEdit(gbSoftwareInfo);
  edtSuitableDevice->setReadOnly(true);
  btnSelDevType = new QPushButton(QStringLiteral("..."), gbSoftwareInfo);
  btnSelDevType->setFixedWidth(36);
  lblStorageTime = new QLabel(LangText(51008), gbSoftwareInfo);
  edtStorageTime = new QLineEdit(gbSoftwareInfo);
  lblModifyTime = new QLabel(LangText(51009), gbSoftwareInfo);
  edtModifyTime = new QLineEdit(gbSoftwareInfo);
  lblDesc = new QLabel(LangText(51010), gbSoftwareInfo);
  memDesc = new QPlainTextEdit(gbSoftwareInfo);
  for (QLineEdit* filled : {edtSoftwareName, edtSoftwareType, edtStorageTime, edtModifyTime}) filled->setEnabled(false);

  auto* grid = new QGridLayout(gbSoftwareInfo);
  const auto row = [grid](int r, QLabel* label, QWidget* field, QWidget* after1, QWidget* after2) {
    grid->addWidget(label, r, 0);
    grid->addWidget(field, r, 1);
    if (after1) grid->addWidget(after1, r, 2);
    if (after2) grid->addWidget(after2, r, 3);
  };
  row(0, lblSoftwareName, edtSoftwareName, btnSelect, nullptr);
  row(1, lblSoftwareType, edtSoftwareType, mark(), nullptr);
  row(2, lblVersion, edtVersion, mark(), nullptr);
  row(3, lblSuitableDevice, edtSuitableDevice, btnSelDevType, mark());
  row(4, lblStorageTime, edtStorageTime, nullptr, nullptr);
  row(5, lblModifyTime, edtModifyTime, mark(), nullptr);
  grid->addWidget(lblDesc, 6, 0, Qt::AlignTop);
  grid->addWidget(memDesc, 6, 1, 1, 3);
  grid->setColumnStretch(1, 1);

  btnOK = new QPushButton(LangText(51011), this);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(LangText(51012), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbSoftwareInfo, 1);
  all->addLayout(buttons);

  connect(btnSelect, &QPushButton::clicked, this, [this] { btnSelectClick(); });
  connect(btnSelDevType, &QPushButton::clicked, this, [this] { btnSelDevTypeClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
}

void TAddSoftwareForm::btnSelectClick() {
  const QString chosen = provision_forms::ChooseFile(this, provision_forms::FileChoice::Open);
  if (chosen.isEmpty()) return;
  fileName = Utf8(chosen);
  QFile file(chosen);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QFileInfo info(chosen);
  edtSoftwareName->setText(info.fileName());
  edtSoftwareType->setText(FileExtension(info.fileName()));
  // The last write as seconds since 1970, the same moment wherever the client runs.
  const QDateTime written = info.lastModified();
  if (written.isValid()) {
    modifyTime = static_cast<int>(written.toSecsSinceEpoch());
    edtModifyTime->setText(LocalTimeText(modifyTime));
  }
  // The module keeps the size as a 32-bit number: a larger image counts as no file.
  fileSize = file.size() > INT_MAX ? 0 : static_cast<int>(file.size());
}

void TAddSoftwareForm::btnSelDevTypeClick() {
  ShowingErrors([&] {
    return ShowChild(SelectDeviceTypeForm, new TSelectDeviceTypeForm(nullptr, context),
                     [&](TSelectDeviceTypeForm& picker, int result) {
                       if (result != vcl::mrOk) return;
                       chosenDeviceTypes.clear();
                       for (const auto& [key, type] : picker.deviceTypes)
                         if (static_cast<std::size_t>(key) < picker.checkFlags.size() &&
                             picker.checkFlags[static_cast<std::size_t>(key)])
                           chosenDeviceTypes.push_back(type);
                       if (!chosenDeviceTypes.empty()) ShowSuitableDeviceTypes();
                     });
  });
}

void TAddSoftwareForm::ShowSuitableDeviceTypes() {
  std::string text;
  if (chosenDeviceTypes.size() == 1) {
    text = chosenDeviceTypes.front().name;
  } else {
    for (const DeviceTypeData& t : chosenDeviceTypes) text += t.name + ";";
  }
  edtSuitableDevice->setText(QText(text));
}

bool TAddSoftwareForm::checkRequired() {
  if (edtVersion->text().isEmpty()) {
    Box(this, 51013, vcl::MB_OK | vcl::MB_ICONINFORMATION);
    return false;
  }
  if (edtSuitableDevice->text().isEmpty()) {
    Box(this, 51014, vcl::MB_OK | vcl::MB_ICONINFORMATION);
    return false;
  }
  storageTime = static_cast<int>(std::time(nullptr));
  edtStorageTime->setText(LocalTimeText(storageTime));
  return true;
}

SoftwareData TAddSoftwareForm::record() const {
  SoftwareData s;
  s.id = softwareId;
  s.name = Utf8(edtSoftwareName->text());
  s.type = SoftwareTypeFromExt(edtSoftwareType->text());
  s.version = Utf8(edtVersion->text());
  s.size = fileSize;
  s.suitableDeviceType = Utf8(edtSuitableDevice->text());
  s.storageTime = storageTime;
  s.modifyTime = modifyTime;
  s.description = Utf8(memDesc->toPlainText());
  return s;
}

int TAddSoftwareForm::SaveNewSoftware() {
  if (!checkRequired()) return 0;
  SoftwareData s = record();
  s.id = 0;
  const std::string host = context->hubHost, login = context->loginName;
  const int port = context->hubPort;
  const int added = CallOffGuiThread([&] { return addSoftwareRequest(host, port, login, s); });
  // -1: the name is in the library already; its answer names no record of ours.
  if (added != 1) return 0;
  softwareId = s.id;
  SoftwareTransfer job{host, port, login, fileName, s};
  UpdownSoftwareProgressForm = new TUpdownSoftwareProgressForm(nullptr, 0, job);
  UpdownSoftwareProgressForm->setWindowTitle(LangText(52001));
  UpdownSoftwareProgressForm->ShowModal();
  uploadResult = UpdownSoftwareProgressForm->result;
  delete UpdownSoftwareProgressForm;
  UpdownSoftwareProgressForm = nullptr;
  if (uploadResult != 1) {
    // No record without its image: the new record goes again.
    const std::vector<int> ids{softwareId};
    CallOffGuiThread([&] { return deleteSoftwareRequest(host, port, login, ids); });
    softwareId = 0;
    return uploadResult;
  }
  return 1;
}

int TAddSoftwareForm::SaveSoftwareChanges() {
  if (!checkRequired()) return 0;
  const SoftwareData s = record();
  const std::string host = context->hubHost, login = context->loginName;
  const int port = context->hubPort;
  return CallOffGuiThread([&] { return modifySoftwareRequest(host, port, login, s); });
}

void TAddSoftwareForm::btnOKClick() {
  if (addMode()) {
    if (fileSize == 0) {
      Box(this, 51017, vcl::MB_OK | vcl::MB_ICONERROR);
      return;
    }
    if (SaveNewSoftware() != 1) {
      Box(this, 51015, vcl::MB_OK | vcl::MB_ICONERROR);
      return;
    }
    SoftwareData added = record();
    added.id = softwareId;
    if (DevSoftwareLibraryForm) DevSoftwareLibraryForm->AppendRecord(added);
    // Record and image are both stored: only now is the addition done.
    provision_forms::BoxText(this, QText(LoadLangFormat(63203, "%s", added.name.c_str())),
                             vcl::MB_OK | vcl::MB_ICONINFORMATION);
    SetModalResult(vcl::mrOk);
    return;
  }
  if (SaveSoftwareChanges() != 1) {
    Box(this, 51016, vcl::MB_OK | vcl::MB_ICONERROR);
    return;
  }
  if (DevSoftwareLibraryForm) {
    if (SoftwareData* r = DevSoftwareLibraryForm->SelectedRecord()) {
      const SoftwareData changed = record();
      const int keepId = r->id, keepSize = r->size;
      *r = changed;
      r->id = keepId;
      r->size = keepSize;
    }
  }
  SetModalResult(vcl::mrOk);
}

void TAddSoftwareForm::btnCancelClick() { SetModalResult(vcl::mrCancel); }

void TAddSoftwareForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, 59029); }

}  // namespace qarv::provision
