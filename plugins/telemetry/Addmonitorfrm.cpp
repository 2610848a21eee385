#include "plugins/telemetry/Addmonitorfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/Selectdevicefrm.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"
#include "plugins/common/form_text.h"
#include "plugins/telemetry/Addpromptfrm.h"
#include "plugins/telemetry/stat_item_file.h"
#include "plugins/telemetry/telemetry_requests.h"
#include "plugins/telemetry/time_value.h"
#include "plugins/telemetry/value_text.h"

namespace qarv::telemetry {

TAddMonitorForm* AddMonitorForm = nullptr;

namespace {

using qarv::plugin::LangText;
constexpr int kMinInterval = 10;

const char* const kItemCaptions[telemetry::kItemTypeCount] = {
    "CPU Utilization Rate", "Memory Utilization Rate", "WAN Connection Status", "WAN Input Flows ", "WAN Output Flows ",
    "LAN Port Status",      "LAN Input Flows",         "LAN Output Flows",      "USB Port Status",  "USB Input Flows",
    "USB Output Flows",     "WLAN Port Status",        "WLAN Input Flows",      "WLAN Output Flows"};
const char* const kItemBoxNames[telemetry::kItemTypeCount] = {
    "cbCPUUtilizationRate", "cbMemoryUtilization", "cbWANStatus",      "cbWANInputFlows", "cbWANIOutputFlows",
    "cbLANStatus",          "cbLANInputFlows",     "cbLANOutputFlows", "cbUSBStatus",     "cbUSBInputFlows",
    "cbUSBOutputFlows",     "cbWLANStatus",        "cbWLANInputFlows", "cbWLANOutputFlows"};

}  // namespace

TAddMonitorForm::TAddMonitorForm(QWidget* owner, PluginContext* context)
    : vcl::ModalForm(owner), itemFilePath(statItemFilePath()), context_(context) {
  const bool lang = qarv::plugin::LanguageModule() != nullptr;
  setWindowTitle(lang ? LangText(55101) : "Add Monitor");
  gbObjects = new QGroupBox(lang ? LangText(55102) : "Monitor Objects");
  auto* grid = new QGridLayout(gbObjects);
  for (int t = 0; t < telemetry::kItemTypeCount; ++t) {
    auto* box = new QCheckBox(lang ? LangText(static_cast<unsigned>(telemetry::kItemTypeTextBase + t))
                                   : QString(kItemCaptions[t]).trimmed());
    itemBoxes[static_cast<size_t>(t)] = box;
    box->setObjectName(kItemBoxNames[t]);
    // Port-status and flow items of one interface side by side: rows of CPU/memory, then per interface.
    grid->addWidget(box, t < 2 ? 0 : (t - 2) / 3 + 1, t < 2 ? t : (t - 2) % 3);
    connect(box, &QCheckBox::clicked, this,
            [this, t] { ticks_[static_cast<size_t>(t)] = !ticks_[static_cast<size_t>(t)]; });
  }

  gbAdvancedOptions = new QGroupBox(lang ? LangText(55025) : "Advanced Options");
  lblPollInterval = new QLabel(lang ? LangText(55026) : "Poll Interval");
  edtPollInterval = new QLineEdit;
  edtPollInterval->setMaxLength(6);
  edtPollInterval->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edtPollInterval));
  lblTimePrompt = new QLabel(lang ? LangText(55028) : "* (The minimum time is 30 seconds)");
  lblTimePrompt->setStyleSheet("color: red");
  auto* adv = new QHBoxLayout(gbAdvancedOptions);
  adv->addWidget(lblPollInterval);
  adv->addWidget(edtPollInterval);
  adv->addWidget(lblTimePrompt, 1);

  gbDevice = new QGroupBox(lang ? LangText(55103) : "Monitor Devices");
  btnSelectDev = new QPushButton(lang ? LangText(55118) : "Select");
  btnRemove = new QPushButton(lang ? LangText(55119) : "Remove");
  btnRemoveAll = new QPushButton(lang ? LangText(55120) : "Remove All");
  lblTotal = new QLabel;
  QStringList headers = {"Device Name", "Product Class", "Serial  Number", "IP Address"};
  if (lang) headers = {LangText(55121), LangText(55122), LangText(55124), LangText(55123)};
  deviceModel = new vcl::VirtualListModel(
      headers, [this](int r, int c) { return lvDeviceData(r, c); }, this);
  deviceModel->setCellToolTips(true);  // a long name or serial shows whole on hover
  lvDevice = new QTableView;
  lvDevice->setModel(deviceModel);
  lvDevice->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvDevice->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvDevice->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvDevice->verticalHeader()->hide();
  lvDevice->setWordWrap(false);
  lvDevice->verticalHeader()->setDefaultSectionSize(22);
  lvDevice->setColumnWidth(0, 140);
  for (int c = 1; c < 4; ++c) lvDevice->setColumnWidth(c, 140);
  lvDevice->setMinimumHeight(150);
  auto* devButtons = new QHBoxLayout;
  devButtons->addWidget(btnSelectDev);
  devButtons->addWidget(btnRemove);
  devButtons->addWidget(btnRemoveAll);
  devButtons->addStretch(1);
  devButtons->addWidget(lblTotal);
  auto* dev = new QVBoxLayout(gbDevice);
  dev->addLayout(devButtons);
  dev->addWidget(lvDevice, 1);

  bbtnOk = new QPushButton(lang ? LangText(55125) : "OK");
  bbtnOk->setDefault(true);
  bbtnCancel = new QPushButton(lang ? LangText(55126) : "Cancel");
  BindButton(bbtnCancel, vcl::mrCancel);
  // Controls go by their names (as the test driver finds them).
  setObjectName("AddMonitorForm");
  gbObjects->setObjectName("gbObjects");
  gbAdvancedOptions->setObjectName("gbAdvancedOptions");
  lblPollInterval->setObjectName("lblPollInterval");
  edtPollInterval->setObjectName("edtPollInterval");
  lblTimePrompt->setObjectName("lblTimePrompt");
  gbDevice->setObjectName("gbDevice");
  btnSelectDev->setObjectName("btnSelectDev");
  btnRemove->setObjectName("btnRemove");
  btnRemoveAll->setObjectName("btnRemoveAll");
  lblTotal->setObjectName("lblTotal");
  lvDevice->setObjectName("lvDevice");
  bbtnOk->setObjectName("bbtnOk");
  bbtnCancel->setObjectName("bbtnCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(bbtnOk);
  buttons->addWidget(bbtnCancel);
  auto* top = new QVBoxLayout(this);
  top->addWidget(gbObjects);
  top->addWidget(gbAdvancedOptions);
  top->addWidget(gbDevice, 1);
  top->addLayout(buttons);
  resize(640, 560);

  connect(btnSelectDev, &QPushButton::clicked, this, [this] { btnSelectDevClick(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
  connect(btnRemoveAll, &QPushButton::clicked, this, [this] { btnRemoveAllClick(); });
  connect(bbtnOk, &QPushButton::clicked, this, [this] { bbtnOkClick(); });
  showTotal();
  qarv::plugin::BindFormHelp(this, [this] { qarv::plugin::ShowPluginFormHelp(context_, 59039); });
}

QString TAddMonitorForm::lvDeviceData(int row, int column) const {
  if (row < 0 || static_cast<size_t>(row) >= devices_.size()) return {};
  const DeviceData& d = devices_[static_cast<size_t>(row)];
  switch (column) {
    case 0:
      return QString::fromStdString(d.deviceName);
    case 1:
      return QString::fromStdString(d.productClass);
    case 2:
      return QString::fromStdString(d.serialNumber);
    case 3:
      return QString::fromStdString(d.ipAddress);
  }
  return {};
}

void TAddMonitorForm::showTotal() {
  lblTotal->setText(QString::fromStdString(LoadLangFormat(55130, "%d", static_cast<int>(devices_.size()))));
}

void TAddMonitorForm::btnSelectDevClick() {
  TSelectDeviceForm* picker = nullptr;
  try {
    picker = new TSelectDeviceForm(this, context_);
    // A choice adds to the devices listed; one listed already stays once.
    if (picker->ShowModal() == vcl::mrOk)
      for (const DeviceData& d : picker->TickedDevices())
        if (std::none_of(devices_.begin(), devices_.end(), [&](const DeviceData& listed) { return listed.id == d.id; }))
          devices_.push_back(d);
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
  }
  delete picker;
  showTotal();
  deviceModel->setItemCount(static_cast<int>(devices_.size()));
  deviceModel->repaint();
  vcl::WidenColumnsToRows(lvDevice, {0, 2});
}

void TAddMonitorForm::btnRemoveClick() {
  std::vector<int> rows;
  for (const QModelIndex& i : lvDevice->selectionModel()->selectedRows()) rows.push_back(i.row());
  if (rows.empty()) {
    vcl::MessageBox(this, LangText(5), LangText(1), vcl::MB_OK | vcl::MB_ICONWARNING);
    return;
  }
  std::sort(rows.begin(), rows.end());
  int removed = 0;
  for (int r : rows) {
    const size_t i = static_cast<size_t>(r - removed);
    if (i >= devices_.size()) break;
    devices_.erase(devices_.begin() + static_cast<long>(i));
    ++removed;
  }
  showTotal();
  deviceModel->setItemCount(static_cast<int>(devices_.size()));
  deviceModel->repaint();
  lvDevice->selectionModel()->clearSelection();
}

void TAddMonitorForm::btnRemoveAllClick() {
  devices_.clear();
  showTotal();
  deviceModel->setItemCount(0);
  deviceModel->repaint();
}

int TAddMonitorForm::readStatItemObjects(int itemType, const std::string& productClass) {
  return readStatItemObjectsFromFile(itemFilePath, itemType, productClass, itemObjects_);
}

bool TAddMonitorForm::ensureItemObject(int itemType, const DeviceData& device) {
  const std::string host = context_->hubHost, login = context_->loginName;
  const int port = context_->hubPort;
  auto warn = [this](const QString& message) {
    vcl::MessageBox(this, message, LangText(1), vcl::MB_OK | vcl::MB_ICONWARNING);
  };
  if (qarv::plugin::CallOffGuiThread(
          [&] { return verifyDataStatItemObjectExistRequest(host, port, itemType, device.productClass); }) == 1)
    return true;
  switch (readStatItemObjects(itemType, device.productClass)) {
    case 1:
      break;
    case 0:
      warn(QString::fromStdString(
          LoadLangFormat(55140, "%s%s", device.productClass.c_str(), telemetry::itemTypeText(itemType).c_str())));
      return false;
    default:
      warn(LangText(55141));
      return false;
  }
  // The module keeps 1..64 ports only: an entry without a count is the item file's fault, not a
  // refusal of the module's.
  for (const DataStatItemObject& o : itemObjects_)
    if (o.portNum < 1) {
      warn(QString::fromStdString(LoadLangFormat(55142, "%s%s%d", o.deviceType.c_str(),
                                                 telemetry::itemTypeText(itemType).c_str(), kMaxPortCount)));
      return false;
    }
  for (DataStatItemObject& o : itemObjects_) {
    if (o.deviceType == "default" && qarv::plugin::CallOffGuiThread([&] {
                                       return verifyDataStatItemObjectExistRequest(host, port, itemType, "default");
                                     }) == 1)
      return true;
    if (qarv::plugin::CallOffGuiThread([&] { return addDataStatItemObjectRequest(host, port, login, o); }) == 0) {
      warn(LangText(55128));
      return false;
    }
  }
  return true;
}

void TAddMonitorForm::bbtnOkClick() {
  auto warn = [this](int id) { vcl::MessageBox(this, LangText(id), LangText(1), vcl::MB_OK | vcl::MB_ICONWARNING); };
  if (std::none_of(ticks_.begin(), ticks_.end(), [](bool b) { return b; })) return warn(55131);
  const std::string typed = edtPollInterval->text().toStdString();
  if (typed.empty()) {
    warn(55132);
    edtPollInterval->setFocus();
    return;
  }
  const int interval = telemetry::leadingInt(typed);
  if (interval < kMinInterval) {
    warn(55134);
    edtPollInterval->setFocus();
    return;
  }
  monitor_.pollInterval = interval;
  monitor_.status = telemetry::kStatusActive;
  monitor_.lastTime = telemetry::nowAsTimeValue();
  if (devices_.empty()) return warn(55133);

  const std::string host = context_->hubHost, login = context_->loginName;
  const int port = context_->hubPort;
  // Every monitor the module refused in this run, as "name (OUI-serial): item": an overwrite refused
  // before a later add succeeded must still be reported.
  QStringList refused;
  auto reportRefused = [&] {
    constexpr int kListed = 20;
    QStringList shown = refused.mid(0, kListed);
    if (refused.size() > kListed)
      shown << QString::fromStdString(LoadLangFormat(55143, "%d", static_cast<int>(refused.size() - kListed)));
    vcl::MessageBox(this, LangText(55128) + "\n\n" + shown.join("\n"), LangText(1),
                    vcl::MB_OK | vcl::MB_ICONWARNING);
  };
  int result = 1;
  bool overwriteAll = false;
  for (int t = 0; t < telemetry::kItemTypeCount; ++t) {
    if (!ticks_[static_cast<size_t>(t)]) continue;
    monitor_.itemType = t;
    for (const DeviceData& device : devices_) {
      if (!ensureItemObject(t, device)) {
        if (!refused.isEmpty()) reportRefused();
        return;
      }
      const QString refusal = QString::fromStdString(device.deviceName + " (" + device.oui + "-" +
                                                     device.serialNumber + "): " + telemetry::itemTypeText(t));
      monitor_.deviceId = device.id;
      const DataStatDevice m = monitor_;
      result = qarv::plugin::CallOffGuiThread([&] { return addDataStatDeviceRequest(host, port, login, m); });
      if (result == 0) {
        // A refused add usually means the hub is gone: the run stops here.
        refused << refusal;
        break;
      }
      if (result != -1) continue;
      auto overwrite = [&] {
        const int r = qarv::plugin::CallOffGuiThread(
            [&] { return modifyDataStatDeviceRequest(host, port, login, m, kOperOverwrite); });
        if (r == 0) refused << refusal;
        return r;
      };
      if (overwriteAll) {
        result = overwrite();
        continue;
      }
      TAddPromptForm prompt(this);
      prompt.lblPrompt->setText(QString::fromStdString(
          LoadLangFormat(55135, "%s%s", device.deviceName.c_str(), telemetry::itemTypeText(t).c_str())));
      switch (prompt.ShowModal()) {
        case vcl::mrYes:
          result = overwrite();
          break;
        case mrYesToAll:
          repaint();
          result = overwrite();
          overwriteAll = true;
          break;
        case vcl::mrNo:
          break;
        default:
          if (!refused.isEmpty()) reportRefused();
          return;  // Cancel: the run stops, the dialog stays open
      }
    }
    if (result == 0) return reportRefused();
  }
  if (!refused.isEmpty()) return reportRefused();
  vcl::MessageBox(this, LangText(55127), LangText(1), vcl::MB_OK | vcl::MB_ICONINFORMATION);
  SetModalResult(vcl::mrOk);
}

}  // namespace qarv::telemetry
