#include "client/devices/Exportdevicedatafrm.h"

#include <mutex>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "client/devices/device_sheet.h"
#include "client/devices/form_support.h"
#include "platform/excel/excel.h"

TExportDeviceDataForm* ExportDeviceDataForm = nullptr;

TExportDeviceDataForm::TExportDeviceDataForm(QWidget* owner, PluginContext& context, int groupId, std::string fileName,
                                             int deviceCount, bool start)
    : TSheetProgressForm(owner, "ExportDeviceDataForm", "Setting the format of file......"),
      context_(context),
      groupId_(groupId),
      fileName_(std::move(fileName)),
      deviceCount_(deviceCount),
      groupPaths_(GroupPaths(context)) {
  devices::Caption(lblShow, 40209);
  if (start) startWorker([this] { exportDeviceData(); });
}

void TExportDeviceDataForm::exportDeviceData() {
  excel::Excel sheet;
  if (!sheet.open("", excel::Excel::kCreateNew)) return;
  excelStarted = true;
  sheet.setColumnWidth(1, 10);
  for (int c = 2; c <= kSheetColumns; ++c) sheet.setColumnWidth(c, 25);
  const std::string range = "A1:K" + std::to_string(deviceCount_ + 1);
  sheet.setRangeNumberFormat(range, "@");
  sheet.setRangeProperty(range, "HorizontalAlignment", 2);
  for (int c = 0; c < kSheetColumns; ++c)
    sheet.setCellValue(1, c + 1, excel::CellValue::text(LoadLangString(kSheetHeaderIds[c])));
  postStatus(40210);
  // The rows are copied under the lock and written after it, so pushes are held up only briefly.
  std::vector<DeviceData> rows;
  {
    std::lock_guard lock(context_.DevicesLock());
    for (const auto& [key, device] : context_.devices)
      if (groupId_ == -2 || device.groupId == groupId_) rows.push_back(device);
  }
  int number = 0;
  for (const DeviceData& device : rows) {
    ++number;
    const std::vector<std::string> cells = DeviceSheetRow(number, device, groupPaths_);
    for (int c = 0; c < kSheetColumns; ++c) sheet.setCellValue(number + 1, c + 1, excel::CellValue::text(cells[c]));
    postProgress(deviceCount_, number);
  }
  written = number;
  saved = sheet.saveAs(fileName_);
}
