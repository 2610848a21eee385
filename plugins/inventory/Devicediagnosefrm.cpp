#include "plugins/inventory/Devicediagnosefrm.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "plugins/common/Selectdevicefrm.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/edit_checks.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"
#include "plugins/host/langtext.h"
#include "plugins/inventory/Ippingresultfrm.h"
#include "plugins/inventory/form_parts.h"
#include "plugins/inventory/ping_requests.h"
#include "platform/vcl/plaintooltip.h"
#include "platform/vcl/virtuallist.h"

namespace qarv::inventory {

TDeviceDiagnoseForm* _DeviceDiagnoseForm = nullptr;

using namespace inventory_forms;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;

namespace {
// What the CWMP endpoint matches: never translated. The list shows the language's words for them.
const QString kWan = QStringLiteral("WAN interface");
const QString kLan = QStringLiteral("LAN interface");
constexpr unsigned kTextWan = 44023, kTextLan = 44024, kTextNotANumber = 38037;
constexpr int kDataBlockLeast = 1, kDataBlockMost = 65535;
}  // namespace

TDeviceDiagnoseForm::TDeviceDiagnoseForm(QWidget* owner, PluginContext* context)
    : vcl::ModalForm(owner), context_(context) {
  if (!_DeviceDiagnoseForm) _DeviceDiagnoseForm = this;
  setObjectName("DeviceDiagnoseForm");
  setWindowTitle(LangText(44001));
  resize(760, 520);
  gbIPPingParamrters = new QGroupBox(LangText(44002), this);
  auto* grid = new QGridLayout(gbIPPingParamrters);
  edtTimeout = new QLineEdit(QStringLiteral("5000"), gbIPPingParamrters);
  edtTimeout->setObjectName("edtTimeout");
  edtDataPacket = new QLineEdit(QStringLiteral("32"), gbIPPingParamrters);
  edtTimes = new QLineEdit(QStringLiteral("3"), gbIPPingParamrters);
  edtDSCP = new QLineEdit(QStringLiteral("0"), gbIPPingParamrters);
  edtHost = new QLineEdit(gbIPPingParamrters);
  struct Row {
    QString label;
    QLineEdit* edit;
  } rows[] = {{LangText(44003), edtTimeout},
              {LangText(44004), edtDataPacket},
              {LangText(44005), edtTimes},
              {QStringLiteral("DSCP(0-63) "), edtDSCP},
              {LangText(44006), edtHost}};
  for (int i = 0; i < 5; ++i) {
    const int r = i / 2, c = (i % 2) * 3;
    grid->addWidget(new QLabel(rows[i].label, gbIPPingParamrters), r, c);
    grid->addWidget(rows[i].edit, r, c + 1);
    grid->addWidget(RequiredMark(gbIPPingParamrters), r, c + 2);
  }
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(4, 1);

  gdDeviceList = new QGroupBox(LangText(44007), this);
  btnSelectDevice = new QPushButton(LangText(44015), gdDeviceList);
  btnRemoveDevice = new QPushButton(LangText(44016), gdDeviceList);
  lvDeviceList = new QTreeWidget(gdDeviceList);
  lvDeviceList->setRootIsDecorated(false);
  lvDeviceList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvDeviceList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QStringList headers;
  for (unsigned id : {44008u, 44009u, 44010u, 44011u, 44012u}) headers << LangText(id);
  lvDeviceList->setHeaderLabels(headers);
  const int widths[] = {150, 140, 150, 120, 130};
  for (int c = 0; c < 5; ++c) lvDeviceList->setColumnWidth(c, widths[c]);
  lvDeviceList->viewport()->installEventFilter(this);
  combInterface = new QComboBox(this);
  combInterface->addItems({LangText(kTextWan), LangText(kTextLan)});
  combInterface->hide();
  combInterface->installEventFilter(this);
  auto* listButtons = new QHBoxLayout;
  listButtons->addWidget(btnSelectDevice);
  listButtons->addWidget(btnRemoveDevice);
  listButtons->addStretch(1);
  lblReplaces = new QLabel(LangText(46038), gdDeviceList);
  lblReplaces->setWordWrap(true);
  auto* listBox = new QVBoxLayout(gdDeviceList);
  listBox->addLayout(listButtons);
  listBox->addWidget(lblReplaces);
  listBox->addWidget(lvDeviceList, 1);

  bbtnOk = new QPushButton(LangText(44013), this);
  bbtnOk->setDefault(true);
  bbtnCancel = new QPushButton(LangText(44014), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(bbtnOk);
  buttons->addWidget(bbtnCancel);
  // Named as their members, so that the client driver of the tests finds them.
  for (auto [w, name] : std::initializer_list<std::pair<QWidget*, const char*>>{
           {edtDataPacket, "edtDataPacket"}, {edtTimes, "edtTimes"}, {edtDSCP, "edtDSCP"}, {edtHost, "edtHost"},
           {btnSelectDevice, "btnSelectDevice"}, {btnRemoveDevice, "btnRemoveDevice"}, {lvDeviceList, "lvDeviceList"}, {lblReplaces, "lblReplaces"},
           {bbtnOk, "bbtnOk"}, {bbtnCancel, "bbtnCancel"}})
    w->setObjectName(name);
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbIPPingParamrters);
  all->addWidget(gdDeviceList, 1);
  all->addLayout(buttons);

  connect(btnSelectDevice, &QPushButton::clicked, this, [this] { btnSelectDeviceClick(); });
  connect(btnRemoveDevice, &QPushButton::clicked, this, [this] { btnRemoveDeviceClick(); });
  connect(bbtnOk, &QPushButton::clicked, this, [this] { bbtnOkClick(); });
  BindButton(bbtnCancel, vcl::mrCancel);
  ResetCellEditor();

  openResultForm = [this] {
    try {
      TIPPingResultForm form(this, context_);
      form.ShowModal();
    } catch (...) {
      qarv::plugin::ShowExportFailure(std::current_exception());
    }
  };
  qarv::plugin::BindFormHelp(this, [this] { qarv::plugin::ShowPluginFormHelp(context_, 59024); });
}

TDeviceDiagnoseForm::~TDeviceDiagnoseForm() {
  if (_DeviceDiagnoseForm == this) _DeviceDiagnoseForm = nullptr;
}

void TDeviceDiagnoseForm::ResetCellEditor() {
  cellEditor.Init(lvDeviceList, this);
  cellEditor.AddEditor(combInterface, 4);
}

void TDeviceDiagnoseForm::TakePickedDevices(const std::vector<DeviceData>& devices, const std::vector<int>& marks) {
  lvDeviceList->clear();
  rowDevices.clear();
  for (size_t i = 0; i < devices.size() && i < marks.size(); ++i) {
    if (!marks[i]) continue;
    const DeviceData& d = devices[i];
    auto* item = new QTreeWidgetItem(lvDeviceList);
    item->setText(0, QText(d.deviceName));
    item->setText(1, QText(d.manufacturer));
    item->setText(2, QText(d.serialNumber));
    for (int c : {0, 1, 2}) item->setToolTip(c, vcl::PlainToolTip(item->text(c)));
    item->setText(3, QText(d.ipAddress));
    item->setText(4, LangText(kTextWan));
    rowDevices.push_back(d);
  }
  // Names and 20-character serials whole, as wide as the rows hold them.
  vcl::WidenColumnsToRows(lvDeviceList, {0, 1, 2});
}

void TDeviceDiagnoseForm::btnSelectDeviceClick() {
  try {
    _SelectDeviceForm = new TSelectDeviceForm(this, context_);
    if (_SelectDeviceForm->ShowModal() == vcl::mrOk)
      TakePickedDevices(_SelectDeviceForm->devices, _SelectDeviceForm->checkMarks);
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
  }
  delete _SelectDeviceForm;
  _SelectDeviceForm = nullptr;
  ResetCellEditor();
}

void TDeviceDiagnoseForm::btnRemoveDeviceClick() {
  QTreeWidgetItem* item = lvDeviceList->currentItem();
  if (!item || !item->isSelected()) return;
  const int row = lvDeviceList->indexOfTopLevelItem(item);
  if (row < 0) return;
  if (cellEditor.currentItem == item) {
    combInterface->hide();
    cellEditor.currentItem = nullptr;
  }
  delete lvDeviceList->takeTopLevelItem(row);
  if (row < static_cast<int>(rowDevices.size())) rowDevices.erase(rowDevices.begin() + row);
}

void TDeviceDiagnoseForm::lvDeviceListClick(QPoint at) {
  if (lvDeviceList->topLevelItemCount() > 0) cellEditor.BeginEditAt(at);
}

void TDeviceDiagnoseForm::combInterfaceExit() { cellEditor.EndEdit(); }

bool TDeviceDiagnoseForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvDeviceList->viewport() && event->type() == QEvent::MouseButtonRelease)
    lvDeviceListClick(static_cast<QMouseEvent*>(event)->position().toPoint());
  if (watched == combInterface && event->type() == QEvent::FocusOut &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
    combInterfaceExit();
  return vcl::ModalForm::eventFilter(watched, event);
}

void TDeviceDiagnoseForm::bbtnOkClick() {
  if (combInterface->isVisible()) combInterfaceExit();
  tests.clear();
  struct Required {
    QLineEdit* edit;
    unsigned text;
  } required[] = {{edtTimeout, 44017}, {edtDataPacket, 44018}, {edtTimes, 44019}, {edtDSCP, 44020}, {edtHost, 44021}};
  for (const auto& r : required) {
    if (!r.edit->text().isEmpty()) continue;
    Inform(this, r.text);
    return;
  }
  int numbers[4] = {0, 0, 0, 0};
  QLineEdit* edits[4] = {edtTimeout, edtDataPacket, edtTimes, edtDSCP};
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    numbers[i] = edits[i]->text().trimmed().toInt(&ok);
    if (ok) continue;
    qarv::plugin::FocusRefused(edits[i]);
    vcl::MessageBox(this, QText(LoadLangFormat(kTextNotANumber, "%s", edits[i]->text().toStdString().c_str())),
                    LangText(1), vcl::MB_OK | vcl::MB_ICONINFORMATION);
    return;
  }
  // The CPE takes the size as DataBlockSize, an unsignedInt of 1 to 65535.
  if (numbers[1] < kDataBlockLeast || numbers[1] > kDataBlockMost) {
    edtDataPacket->setFocus();
    Inform(this, 63301);
    return;
  }
  for (int r = 0; r < lvDeviceList->topLevelItemCount() && r < static_cast<int>(rowDevices.size()); ++r) {
    DeviceDiagnoseData t;
    t.interfaceName = (lvDeviceList->topLevelItem(r)->text(4) == LangText(kTextLan) ? kLan : kWan).toStdString();
    t.host = edtHost->text().toStdString();
    t.timeout = numbers[0];
    t.dataBlockSize = numbers[1];
    t.numberOfRepetitions = numbers[2];
    t.dscp = numbers[3];
    t.deviceId = rowDevices[r].id;
    tests.push_back(t);
  }
  if (lvDeviceList->topLevelItemCount() == 0) {
    Inform(this, 5);
    return;
  }
  const std::string host = context_->hubHost, login = context_->loginName;
  const int port = context_->hubPort;
  for (size_t i = 0; i < tests.size(); ++i) {
    DeviceDiagnoseData t = tests[i];
    const int result = CallOffGuiThread([&] { return startIPPingRequest(host, port, login, t); });
    if (result == 1) {
      tests[i].id = t.id;
      continue;
    }
    // A refused start ends the run: the tests already started are stopped again.
    for (size_t k = 0; k < i; ++k) {
      const int id = tests[k].id;
      CallOffGuiThread([&] { return stopIPPingRequest(host, port, id); });
    }
    tests.clear();
    Inform(this, 44022);
    return;
  }
  if (openResultForm) openResultForm();
}

}  // namespace qarv::inventory
