/*
 * Lets the operator deploy one software image to a list of devices: on OK the form's fields become
 * a task, created through requests to the hub. The chosen image lives in software and the devices
 * in deviceList. The table holds no copy of them but asks lvDeviceData for its texts, so a change
 * of deviceList has to be followed by showDevices. bbtnOKClick checks the fields, then the device
 * classes, then the file status, and creates the task last, so a refusal on the way leaves nothing
 * behind.
 */
#include "plugins/provision/Deploydevsoftwarefrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <ctime>
#include <set>

#include "plugins/host/langtext.h"
#include "plugins/host/plugin_launcher.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/common/Selectdevicefrm.h"
#include "plugins/common/list_keys.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"
#include "plugins/common/form_text.h"
#include "plugins/provision/content_forms.h"
#include "plugins/provision/deploy_task_requests.h"
#include "plugins/provision/dialog_parts.h"
#include "plugins/provision/software_requests.h"
#include "plugins/provision/provision_forms.h"

namespace qarv::provision {

using namespace qarv::admin;

using provision_forms::Box;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;
using qarv::plugin::Utf8;

bool IsSuitableDeviceType(const std::vector<std::string>& types, const std::string& productClass) {
  for (const std::string& t : types)
    if (t == productClass) return true;
  return false;
}

// Example: "AB;CD;" is cut at 2 and 5 into "AB" and "CD"; from is then 6, find returns npos and
// the loop ends. Pieces are not trimmed, and IsSuitableDeviceType compares them exactly, so a
// space beside a ";" stays part of the piece.
std::vector<std::string> SuitableDeviceTypes(const std::string& text) {
  // An empty text also holds no ";" and gives one empty piece, not an empty list; that piece
  // matches a device whose productClass is empty too.
  if (text.find(';') == std::string::npos) return {text};
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(';', from)) != std::string::npos; from = at + 1)
    pieces.push_back(text.substr(from, at - from));
  return pieces;
}

// Builds the widgets, then sets the texts, then connects the signals. Filling cbDispatchWay moves
// its index from -1 to 0 before its handler is connected, so the start state for index 0, with the
// number and its unit hidden, is set here by hand and has to agree with cbDispatchWayChange.
TDeployDevSoftwareForm::TDeployDevSoftwareForm(QWidget* owner, PluginContext* ctx)
    : vcl::ModalForm(owner), context(ctx) {
  resize(723, 669);
  gbSelectDevice = new QGroupBox(this);
  lblDevSoftware = new QLabel(gbSelectDevice);
  edtDevSoftware = new QLineEdit(gbSelectDevice);
  edtDevSoftware->setReadOnly(true);
  edtDevSoftware->setEnabled(false);
  auto* mark1 = new QLabel(QStringLiteral("*"), gbSelectDevice);
  mark1->setStyleSheet(QStringLiteral("color: red;"));
  btnSelectDevSoftware = new QPushButton(gbSelectDevice);
  btnDeviceSoftLib = new QPushButton(gbSelectDevice);
  auto* soft = new QHBoxLayout(gbSelectDevice);
  soft->addWidget(lblDevSoftware);
  soft->addWidget(edtDevSoftware, 1);
  soft->addWidget(mark1);
  soft->addWidget(btnSelectDevSoftware);
  soft->addWidget(btnDeviceSoftLib);

  gbTaskProperty = new QGroupBox(this);
  lblTaskName = new QLabel(gbTaskProperty);
  edtTaskName = new QLineEdit(gbTaskProperty);
  auto* mark2 = new QLabel(QStringLiteral("*"), gbTaskProperty);
  mark2->setStyleSheet(QStringLiteral("color: red;"));
  lblTaskType = new QLabel(gbTaskProperty);
  lblTaskTypeName = new QLabel(gbTaskProperty);
  lblDispatchType = new QLabel(gbTaskProperty);
  cbDispatchWay = new QComboBox(gbTaskProperty);
  lblDispatchTime = new QLabel(gbTaskProperty);
  cbDispatchTime = new QComboBox(gbTaskProperty);
  edtTime = new QLineEdit(gbTaskProperty);
  cbTimeUnit = new QComboBox(gbTaskProperty);
  lblTaskDesc = new QLabel(gbTaskProperty);
  memoDesc = new QPlainTextEdit(gbTaskProperty);
  memoDesc->setFixedHeight(70);
  auto* props = new QGridLayout(gbTaskProperty);
  props->addWidget(lblTaskName, 0, 0);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(edtTaskName, 1);
  nameRow->addWidget(mark2);
  props->addLayout(nameRow, 0, 1, 1, 3);
  props->addWidget(lblTaskType, 1, 0);
  props->addWidget(lblTaskTypeName, 1, 1, 1, 3);
  props->addWidget(lblDispatchType, 2, 0);
  props->addWidget(cbDispatchWay, 2, 1);
  props->addWidget(lblDispatchTime, 2, 2);
  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(cbDispatchTime, 1);
  timeRow->addWidget(edtTime, 1);
  timeRow->addWidget(cbTimeUnit);
  props->addLayout(timeRow, 2, 3);
  props->addWidget(lblTaskDesc, 3, 0, Qt::AlignTop);
  props->addWidget(memoDesc, 3, 1, 1, 3);
  props->setColumnStretch(1, 1);
  props->setColumnStretch(3, 1);
  edtTime->hide();
  cbTimeUnit->hide();

  gbDeployDevice = new QGroupBox(this);
  btnSelectDev = new QPushButton(gbDeployDevice);
  btnRemove = new QPushButton(gbDeployDevice);
  btnRemoveAll = new QPushButton(gbDeployDevice);
  lblTotal = new QLabel(gbDeployDevice);
  lblSelectNote = new QLabel(LangText(49060), gbDeployDevice);
  lblSelectNote->setObjectName("lblSelectNote");
  lblSelectNote->setWordWrap(true);
  lblSelectNote->hide();
  lvDevice = new QTableView(gbDeployDevice);
  qarv::plugin::KeepCurrentRow(lvDevice);
  // The model keeps no rows: both callbacks read deviceList when asked. Their row checks cover a
  // request for a row that is gone before showDevices has set the new count.
  model_ = new vcl::VirtualListModel({}, [this](int row, int column) { return lvDeviceData(row, column); }, this);
  model_->setImages([this](int row, int column) -> QVariant {
    if (column != 0 || row >= static_cast<int>(deviceList.size())) return {};
    return provision_forms::DeviceStatusImage(deviceList[static_cast<std::size_t>(row)].status);
  });
  lvDevice->setModel(model_);
  model_->setCellToolTips(true);
  lvDevice->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvDevice->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvDevice->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvDevice->verticalHeader()->hide();
  lvDevice->verticalHeader()->setDefaultSectionSize(lvDevice->fontMetrics().height() + 6);
  lvDevice->horizontalHeader()->setStretchLastSection(true);
  auto* devButtons = new QHBoxLayout;
  devButtons->addWidget(btnSelectDev);
  devButtons->addWidget(btnRemove);
  devButtons->addWidget(btnRemoveAll);
  devButtons->addStretch(1);
  devButtons->addWidget(lblTotal);
  auto* devBox = new QVBoxLayout(gbDeployDevice);
  devBox->addLayout(devButtons);
  devBox->addWidget(lblSelectNote);
  devBox->addWidget(lvDevice, 1);

  bbtnOk = new QPushButton(this);
  bbtnOk->setDefault(true);
  bbtnCancel = new QPushButton(this);
  auto* okRow = new QHBoxLayout;
  okRow->addStretch(1);
  okRow->addWidget(bbtnOk);
  okRow->addWidget(bbtnCancel);
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbSelectDevice);
  all->addWidget(gbTaskProperty);
  all->addWidget(gbDeployDevice, 1);
  all->addLayout(okRow);

  // Texts: without a language library the built-in English texts of the same ids.
  setWindowTitle(LangText(49001));
  gbSelectDevice->setTitle(LangText(49002));
  gbTaskProperty->setTitle(LangText(49003));
  gbDeployDevice->setTitle(LangText(49004));
  lblDevSoftware->setText(LangText(49005));
  btnSelectDevSoftware->setText(LangText(49006));
  lblTaskName->setText(LangText(49007));
  lblTaskType->setText(LangText(49008));
  lblTaskTypeName->setText(LangText(49009));
  lblDispatchType->setText(LangText(49010));
  lblDispatchTime->setText(LangText(49011));
  lblTaskDesc->setText(LangText(49012));
  btnSelectDev->setText(LangText(49013));
  btnRemove->setText(LangText(49014));
  btnRemoveAll->setText(LangText(49015));
  btnDeviceSoftLib->setText(LangText(50001));
  // The six headers, the six widths below and the cases of lvDeviceData share one column order; a
  // column added or moved has to change in all of them, and in the list of columns that
  // showDevices widens.
  model_->setHeaders({LangText(49041), LangText(49016), LangText(49017), LangText(49018), LangText(49019),
                      LangText(49020)});
  const int widths[] = {50, 130, 120, 120, 127, 120};
  for (int c = 0; c < 6; ++c) lvDevice->setColumnWidth(c, widths[c]);
  cbDispatchWay->addItems({LangText(49025), LangText(49024)});
  cbDispatchTime->addItem(LangText(49026));
  cbTimeUnit->addItems({LangText(49027), LangText(49028)});
  bbtnOk->setText(LangText(49022));
  bbtnCancel->setText(LangText(49023));
  provision_forms::DigitsOnly(edtTime);
  showDevices();

  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
  connect(btnSelectDevSoftware, &QPushButton::clicked, this, [this] { btnSelectDevSoftwareClick(); });
  connect(btnDeviceSoftLib, &QPushButton::clicked, this, [this] { btnDeviceSoftLibClick(); });
  connect(cbDispatchWay, &QComboBox::currentIndexChanged, this, [this] { cbDispatchWayChange(); });
  connect(btnSelectDev, &QPushButton::clicked, this, [this] { btnSelectDevClick(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
  connect(btnRemoveAll, &QPushButton::clicked, this, [this] { btnRemoveAllClick(); });
  connect(bbtnOk, &QPushButton::clicked, this, [this] { bbtnOKClick(); });
  connect(bbtnCancel, &QPushButton::clicked, this, [this] { bbtnCancelClick(); });
}

void TDeployDevSoftwareForm::PresetSoftware(const SoftwareData& s) {
  software = s;
  showSoftwareName(QText(s.name));
  btnSelectDevSoftware->hide();
  btnDeviceSoftLib->hide();
}

// An empty name means that no image is chosen: btnDeviceSoftLibClick and bbtnOKClick test this
// text, not the software record.
void TDeployDevSoftwareForm::showSoftwareName(const QString& name) {
  edtDevSoftware->setReadOnly(false);
  edtDevSoftware->setText(name);
  edtDevSoftware->setReadOnly(true);
}

// The pick goes into a local record first, so when PickSoftware returns false the earlier image
// and its name stay as they were.
void TDeployDevSoftwareForm::btnSelectDevSoftwareClick() {
  SoftwareData chosen;
  if (provision_forms::PickSoftware(this, context, false, chosen)) {
    software = chosen;
    showSoftwareName(QText(chosen.name));
  }
}

// Looks for the chosen image's id among the ids the library gave back; without a result or a
// chosen image there is nothing to compare. Blanking the name makes OK ask for an image again,
// while software itself keeps the old record.
void TDeployDevSoftwareForm::btnDeviceSoftLibClick() {
  const auto ids = provision_forms::OpenSoftwareLibrary(this, context);
  if (!ids || edtDevSoftware->text().isEmpty()) return;
  for (int id : *ids)
    if (id == software.id) return;
  // The image was deleted in the library.
  showSoftwareName(QString());
}

// Index 0 needs no number; with another index bbtnOKClick reads edtTime in the unit of cbTimeUnit.
// A number typed earlier stays in the hidden edit, but OK ignores it at index 0.
void TDeployDevSoftwareForm::cbDispatchWayChange() {
  const bool now = cbDispatchWay->currentIndex() == 0;
  cbDispatchTime->setVisible(now);
  edtTime->setVisible(!now);
  cbTimeUnit->setVisible(!now);
}

QString TDeployDevSoftwareForm::lvDeviceData(int row, int column) const {
  if (row < 0 || row >= static_cast<int>(deviceList.size())) return {};
  const DeviceData& d = deviceList[static_cast<std::size_t>(row)];
  switch (column) {
    case 1: return QText(d.deviceName);
    case 2: return QText(d.productClass);
    case 3: return QText(d.manufacturer);
    case 4: return QText(d.serialNumber);
    case 5: return QText(d.ipAddress);
    default: return {};
  }
}

void TDeployDevSoftwareForm::showDevices() {
  lblTotal->setText(QString::fromStdString(LoadLangFormat(49021, "%d", static_cast<int>(deviceList.size()))));
  model_->setItemCount(static_cast<int>(deviceList.size()));
  model_->repaint();
  // Names and 20-character serials whole, as wide as the rows hold them, and on hover.
  vcl::WidenColumnsToRows(lvDevice, {1, 3, 4});
  // Select Device stays off while the list holds devices (a pick would replace them): the form says
  // so, on the button too.
  lblSelectNote->setVisible(!deviceList.empty());
  btnSelectDev->setToolTip(deviceList.empty() ? QString() : LangText(49060));
}

// The lines after the call count on the lambda having filled deviceList by the time
// RunDevicePicker returns. With no device taken the button stays on for another try; otherwise it
// goes off until the list has been emptied again.
void TDeployDevSoftwareForm::btnSelectDevClick() {
  // The picker's choice replaces the list.
  provision_forms::RunDevicePicker(
      this, context, [this](TSelectDeviceForm& picker) { deviceList = picker.TickedDevices(); });
  if (!deviceList.empty()) btnSelectDev->setEnabled(false);
  showDevices();
}

void TDeployDevSoftwareForm::btnRemoveClick() {
  const QModelIndexList rows = lvDevice->selectionModel()->selectedRows();
  if (rows.isEmpty()) {
    Box(this, 5, vcl::MB_OK | vcl::MB_ICONWARNING);
    return;
  }
  // selectedRows promises no order, and the erase loop below is right for ascending rows only, so
  // the set sorts them first.
  std::set<int> ascending;
  for (const QModelIndex& r : rows) ascending.insert(r.row());
  int removed = 0;
  // An erase moves the later devices up by one, so a row is corrected by the number already
  // removed. Rows 1 and 3: the first erases index 1, the second 3 - 1 = 2, where the old row 3 now
  // stands.
  for (int row : ascending) deviceList.erase(deviceList.begin() + (row - removed++));
  if (deviceList.empty()) btnSelectDev->setEnabled(true);
  showDevices();
  lvDevice->clearSelection();
}

void TDeployDevSoftwareForm::btnRemoveAllClick() {
  deviceList.clear();
  showDevices();
  btnSelectDev->setEnabled(true);
}

void TDeployDevSoftwareForm::bbtnCancelClick() { SetModalResult(vcl::mrCancel); }

// Runs the checks on the form's own fields before the ones that need a request. A check that fails
// shows its text and returns without a modal result, so the dialog stays open with what was
// entered.
void TDeployDevSoftwareForm::bbtnOKClick() {
  constexpr unsigned kInfo = vcl::MB_OK | vcl::MB_ICONINFORMATION;
  constexpr unsigned kWarn = vcl::MB_OK | vcl::MB_ICONWARNING;
  unsuitableRows.clear();
  if (edtDevSoftware->text().isEmpty()) {
    Box(this, 49032, kInfo);
    btnSelectDevSoftware->setFocus();
    return;
  }
  if (edtTaskName->text().isEmpty()) {
    Box(this, 49029, kInfo);
    edtTaskName->setFocus();
    return;
  }
  if (provision_forms::refuseLongTaskName(this, edtTaskName, Utf8(edtTaskName->text()), kInfo)) return;
  int span = 0;
  if (cbDispatchWay->currentIndex() != 0) {
    if (edtTime->text().isEmpty()) {
      Box(this, 49038, kWarn);
      edtTime->setFocus();
      return;
    }
    long long n = 0;
    // A pasted text that is no whole number is refused like one out of range.
    const bool number = provision_forms::ReadWholeNumber(edtTime->text(), n);
    // Both units become minutes before the range check, so one limit serves both: 30 at the second
    // unit is 30 * 1440 = 43200 and passes, 31 gives 44640 and is refused.
    const long long minutes = cbTimeUnit->currentIndex() == 0 ? n : n * 1440;
    if (!number || minutes < 1 || minutes > 43200) {
      Box(this, 49039, kWarn);
      edtTime->setFocus();
      return;
    }
    span = static_cast<int>(minutes);
  }
  // The limit counts UTF-8 bytes, not characters: 100 characters of three bytes each make 300 and
  // are refused.
  if (provision_forms::Utf8Bytes(memoDesc->toPlainText()) > 256) {
    Box(this, 49031, kWarn);
    memoDesc->setFocus();
    return;
  }
  if (deviceList.empty()) {
    Box(this, 49033, kWarn);
    btnSelectDev->setFocus();
    return;
  }
  // The library's record of now: an operator may have changed the software's device types since
  // it was picked here.
  {
    const std::string host = context->hubHost;
    const int port = context->hubPort;
    std::vector<SoftwareData> library;
    // A result of 0 leaves the device types from the pick in place, as does a library that no
    // longer lists this id. Otherwise the types alone are taken over; the name and id stay those
    // of the pick.
    if (CallOffGuiThread([&] { return querySoftwareListRequest(host, port, library); }) != 0)
      for (const SoftwareData& s : library)
        if (s.id == software.id) software.suitableDeviceType = s.suitableDeviceType;
  }
  suitableTypes = SuitableDeviceTypes(software.suitableDeviceType);
  lvDevice->clearSelection();
  // Row i of the table is deviceList[i], so one index serves the selection and the later erase.
  // unsuitableRows fills in ascending order, which that erase needs.
  for (std::size_t i = 0; i < deviceList.size(); ++i) {
    if (IsSuitableDeviceType(suitableTypes, deviceList[i].productClass)) continue;
    lvDevice->selectionModel()->select(model_->index(static_cast<int>(i), 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    unsuitableRows.push_back(static_cast<int>(i));
  }
  if (!unsuitableRows.empty()) {
    // Either answer ends this OK before a task exists. Yes drops the unsuitable devices, and the
    // operator presses OK again for the rest; No leaves them selected in the list.
    if (Box(this, 49034, vcl::MB_YESNO | vcl::MB_ICONQUESTION) == vcl::IDYES) {
      int removed = 0;
      for (int row : unsuitableRows) deviceList.erase(deviceList.begin() + (row - removed++));
      lvDevice->clearSelection();
      if (deviceList.empty()) btnSelectDev->setEnabled(true);
      showDevices();
    } else {
      // Kept: what stands in the way, and what to do, is said.
      provision_forms::BoxText(this, LoadLangFormat(63567, "%s", software.suitableDeviceType.c_str()), kInfo);
    }
    lvDevice->setFocus();
    return;
  }

  const std::string host = context->hubHost, login = context->loginName;
  const int port = context->hubPort;
  SystemParam param;
  // Stops the deploy when the query returned 1 and reports fileStatus 1. Yes opens the system
  // parameter form, but both answers end this OK, so the status is read afresh at the next press.
  if (CallOffGuiThread([&] { return querySystemParamRequest(host, port, param); }) == 1 && param.fileStatus == 1) {
    if (Box(this, 26, vcl::MB_YESNO | vcl::MB_ICONINFORMATION) == vcl::IDYES)
      LaunchPluginForm("admin_gui.so", "CreateSysParameterForm", qarv::plugin::LanguageModule(), nullptr, context);
    return;
  }

  TaskData task;
  task.name = Utf8(edtTaskName->text());
  task.type = 1;
  // Seconds since 1970: the module serves a delayed task from here plus the delay.
  task.createTime = static_cast<int>(std::time(nullptr));
  task.dispatchWay = cbDispatchWay->currentIndex();
  task.dispatchTime = span;
  task.creator = login;
  task.status = 0;
  task.startTime = task.endTime = task.createTime;
  task.description = Utf8(memoDesc->toPlainText());
  const std::string softwareName = Utf8(edtDevSoftware->text());
  // Nothing here sets task.id; it is read after this call, so the request has to fill it in. 0 and
  // -1 are failures with a text of their own; another result goes on to the linking.
  const int added = CallOffGuiThread([&] { return addDeploySoftTaskRequest(host, port, login, task, softwareName); });
  if (added == 0) {
    Box(this, 49035, kWarn);
    return;
  }
  if (added == -1) {
    Box(this, 49036, kWarn);
    return;
  }
  const int taskId = task.id, softwareId = software.id;
  const std::vector<DeviceData> devices = deviceList;
  const bool linked = CallOffGuiThread([&] {
    // The || stops at the first failure: when the image cannot be linked, the devices are not sent
    // at all. Both cases reach the delete, which names the one task by its id.
    if (addDeployTaskSoftwareRequest(host, port, login, taskId, softwareId) == 0 ||
        addTaskDevicesRequest(host, port, login, taskId, devices, 1) == 0) {
      deleteTaskRequest(host, port, login, {taskId});
      return false;
    }
    return true;
  });
  if (!linked) {
    Box(this, 49035, kWarn);
    return;
  }
  Box(this, 49037, kInfo);
  SetModalResult(vcl::mrOk);
}

void TDeployDevSoftwareForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, 59033); }

}  // namespace qarv::provision
