#include "client/devices/Importdevicedatafrm.h"

#include "client/devices/device_reload.h"

#include <QTreeWidgetItem>
#include <mutex>

#include "plugins/host/plugin_context.h"
#include "client/devices/device_sheet.h"
#include "client/devices/form_support.h"
#include "platform/excel/excel.h"
#include "plugins/inventory/device_requests.h"

using namespace qarv::inventory;

TImportDeviceDataForm* ImportDeviceDataForm = nullptr;

namespace {
// What the inventory module stores for a device it adds (all the rest empty or 0).
constexpr int kNewInformInterval = 1800;
constexpr int kNewPollInterval = 300;
// The most devices one workbook may bring.
constexpr int kMaxImportDevices = 100000;
}  // namespace

TImportDeviceDataForm::TImportDeviceDataForm(QWidget* owner, PluginContext& context, std::string fileName, bool start)
    : TSheetProgressForm(owner, "ImportDeviceDataForm", "Checking the format of file......"),
      context_(context),
      fileName_(std::move(fileName)),
      hubHost_(context.hubHost),
      login_(context.loginName),
      hubPort_(context.hubPort) {
  devices::Caption(lblShow, 40207);
  for (const auto& [id, node] : context.nodesByGroup) namesById_[id] = node->text(0).toStdString();
  if (start) startWorker([this] { importDevices(); });
}

void TImportDeviceDataForm::importDevices() {
  excel::Excel sheet;
  // Only what the import reads is kept: the columns up to the one after the last (the column count
  // looks at it) and the rows of at most kMaxImportDevices devices; a larger workbook is refused.
  excel::ReadLimits limits;
  limits.columns = kSheetColumns + 1;
  limits.rows = kMaxImportDevices + 1;
  limits.cells = static_cast<int64_t>(limits.rows) * limits.columns;
  sheet.setReadLimits(limits);
  if (!sheet.open(fileName_, excel::Excel::kOpenExisting)) {
    refusalText = sheet.tooLarge() ? 40215 : 40213;
    return;
  }
  if (sheet.getSheetCount() <= 0) {
    refusalText = 40203;
    return;
  }
  if (sheet.getColumnCount() != kSheetColumns) {
    refusalText = 40202;
    return;
  }
  const int count = sheet.getRowCount() - 1;
  postStatus(40208);
  for (int i = 1; i <= count; ++i) {
    auto cell = [&](int column) { return sheet.getCellValue(i + 1, column).toText(); };
    DeviceData d;
    d.deviceName = cell(2);
    d.oui = cell(3);
    d.serialNumber = cell(4);
    d.productClass = cell(5);
    d.manufacturer = cell(7);
    d.groupId = ImportGroupId(cell(10), namesById_);
    if (d.oui.size() > kDeviceKeyPartBytes || d.serialNumber.size() > kDeviceKeyPartBytes) {
      if (tooLong++ == 0) firstTooLong = i + 1;
      postProgress(count, i);
      continue;
    }
    const int result = addDeviceRequest(hubHost_, hubPort_, login_, d);
    if (result == -1) ++existing;
    if (result == 1) {
      ++accepted;
      // The sheet's address, version, time and status are not the module's: the record holds
      // what the module stored.
      d.informInterval = kNewInformInterval;
      d.pollInterval = kNewPollInterval;
      d.authType = "NONE";
      std::lock_guard lock(context_.DevicesLock());
      StoreImportedDevice(context_.devices, d);
    }
    postProgress(count, i);
  }
  rows = count;
}
