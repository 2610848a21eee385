#include "platform/serverlist_gui/Servernamesettingfrm.h"

#include <QHeaderView>
#include <cstdint>

#include "platform/langtable/builtin.h"
#include "platform/serverlist_gui/server_list.h"
#include "platform/vcl/formmessages.h"
#include "platform/vcl/messagebox.h"
#include "platform/win32/langtext.h"

namespace qarv::serverlist {

namespace {

enum : unsigned {
  kTextCaption = 35101,
  kTextName = 35102,
  kTextIP = 35103,
  kTextPort = 35104,
  kTextAdd = 35105,
  kTextModify = 35106,
  kTextDelete = 35107,
  kTextClose = 35108,
  kTextNoName = 35109,
  kTextNoIP = 35110,
  kTextBadPort = 35111,
  kTextNoSelection = 35112,
  kTextAskDelete = 35113,
};

}  // namespace

TServerNameSettingForm::TServerNameSettingForm(QWidget* owner, void* languageModule, vcl::MessageDispatcher* notify,
                                               std::string historyFile)
    : vcl::ModalForm(owner), languageModule_(languageModule), notify_(notify), historyFile_(std::move(historyFile)) {
  setFixedSize(440, 330);
  lvServers = new QTreeWidget(this);
  lvServers->setGeometry(10, 10, 420, 180);
  lvServers->setRootIsDecorated(false);
  lvServers->setColumnCount(3);
  lvServers->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lvServers->header()->setMinimumSectionSize(40);
  lvServers->header()->resizeSection(0, 150);
  lvServers->header()->resizeSection(1, 170);
  lvServers->header()->resizeSection(2, 80);
  lblName = new QLabel(this);
  lblName->setGeometry(10, 202, 100, 22);
  edtName = new QLineEdit(this);
  edtName->setGeometry(112, 200, 200, 24);
  edtName->setMaxLength(49);
  lblIP = new QLabel(this);
  lblIP->setGeometry(10, 232, 100, 22);
  edtIP = new QLineEdit(this);
  edtIP->setGeometry(112, 230, 200, 24);
  edtIP->setMaxLength(49);
  lblPort = new QLabel(this);
  lblPort->setGeometry(10, 262, 100, 22);
  edtPort = new QLineEdit(this);
  edtPort->setGeometry(112, 260, 80, 24);
  edtPort->setMaxLength(5);
  btnAdd = new QPushButton(this);
  btnAdd->setGeometry(330, 200, 100, 26);
  btnModify = new QPushButton(this);
  btnModify->setGeometry(330, 230, 100, 26);
  btnDelete = new QPushButton(this);
  btnDelete->setGeometry(330, 260, 100, 26);
  btnClose = new QPushButton(this);
  btnClose->setGeometry(330, 296, 100, 26);
  InitGUILanguageResource();

  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnModify, &QPushButton::clicked, this, [this] { btnModifyClick(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
  BindButton(btnClose, vcl::mrOk);
  connect(lvServers, &QTreeWidget::itemSelectionChanged, this, [this] { lvServersSelect(); });
  Reload(0);
}

QString TServerNameSettingForm::text(unsigned id) const {
  char buf[1024] = {};
  if (languageModule_ &&
      qarv::win32::LoadStringA(languageModule_, id, buf, sizeof buf, qarv::win32::TextDomain::Client) > 0)
    return QString::fromUtf8(buf);
  const char* english = qarv::lang::builtinEnglishText(qarv::lang::TextDomain::Client, id);
  return QString::fromUtf8(english ? english : "");
}

void TServerNameSettingForm::InitGUILanguageResource() {
  setWindowTitle(text(kTextCaption));
  lvServers->setHeaderLabels({text(kTextName), text(kTextIP), text(kTextPort)});
  lblName->setText(text(kTextName));
  lblIP->setText(text(kTextIP));
  lblPort->setText(text(kTextPort));
  btnAdd->setText(text(kTextAdd));
  btnModify->setText(text(kTextModify));
  btnDelete->setText(text(kTextDelete));
  btnClose->setText(text(kTextClose));
}

void TServerNameSettingForm::Reload(int select) {
  lvServers->clear();
  for (const ServerEntry& e : loadServerList(historyFile_))
    lvServers->addTopLevelItem(new QTreeWidgetItem(
        {QString::fromStdString(e.name), QString::fromStdString(e.ip), QString::fromStdString(e.port)}));
  if (select >= 0 && select < lvServers->topLevelItemCount())
    lvServers->setCurrentItem(lvServers->topLevelItem(select));
}

void TServerNameSettingForm::lvServersSelect() {
  QTreeWidgetItem* item = lvServers->currentItem();
  if (!item) return;
  edtName->setText(item->text(0));
  edtIP->setText(item->text(1));
  edtPort->setText(item->text(2));
}

void TServerNameSettingForm::ShowError(unsigned id) {
  vcl::MessageBox(this, text(id), text(kTextCaption), vcl::MB_OK | vcl::MB_ICONWARNING);
}

bool TServerNameSettingForm::ValidInput() {
  if (edtName->text().trimmed().isEmpty()) {
    ShowError(kTextNoName);
    return false;
  }
  if (edtIP->text().trimmed().isEmpty()) {
    ShowError(kTextNoIP);
    return false;
  }
  bool number = false;
  const QString port = edtPort->text().trimmed();
  const int value = port.toInt(&number);
  if (!number || value < 1 || value > 65535 || port.startsWith('+')) {
    ShowError(kTextBadPort);
    return false;
  }
  return true;
}

void TServerNameSettingForm::Notify(int n, int kind) {
  if (!notify_) return;
  std::int32_t change[2] = {n, kind};
  vcl::TMessage message;
  message.Msg = WM_SERVER_LIST_CHANGED;
  message.LParam = reinterpret_cast<std::intptr_t>(change);
  notify_->Dispatch(message);
}

void TServerNameSettingForm::btnAddClick() {
  if (!ValidInput()) return;
  const ServerEntry entry{edtName->text().trimmed().toStdString(), edtIP->text().trimmed().toStdString(),
                          std::to_string(edtPort->text().trimmed().toInt())};
  const int n = addServer(historyFile_, entry);
  if (n == 0) return;
  Reload(n - 1);
  Notify(n, kServerAdded);
}

void TServerNameSettingForm::btnModifyClick() {
  const int row = lvServers->currentItem() ? lvServers->indexOfTopLevelItem(lvServers->currentItem()) : -1;
  if (row < 0) return ShowError(kTextNoSelection);
  if (!ValidInput()) return;
  const ServerEntry entry{edtName->text().trimmed().toStdString(), edtIP->text().trimmed().toStdString(),
                          std::to_string(edtPort->text().trimmed().toInt())};
  if (!modifyServer(historyFile_, row + 1, entry)) return;
  Reload(row);
  Notify(row + 1, kServerChanged);
}

void TServerNameSettingForm::btnDeleteClick() {
  const int row = lvServers->currentItem() ? lvServers->indexOfTopLevelItem(lvServers->currentItem()) : -1;
  if (row < 0) return ShowError(kTextNoSelection);
  if (vcl::MessageBox(this, text(kTextAskDelete), text(kTextCaption), vcl::MB_YESNO | vcl::MB_ICONQUESTION) !=
      vcl::IDYES)
    return;
  if (!deleteServer(historyFile_, row + 1)) return;
  Reload(row > 0 ? row - 1 : 0);
  Notify(row + 1, kServerDeleted);
}

}  // namespace qarv::serverlist
