#pragma once
// The device export: the devices of one group (every device for -2) in device-key order into a
// new .xlsx workbook, written beside the target and put in its place only when complete.
#include <map>
#include <string>

#include "client/devices/Sheetprogressfrm.h"

class PluginContext;

class TExportDeviceDataForm : public TSheetProgressForm {
 public:
  // Starts the worker unless `start` is false (a form only rendered).
  TExportDeviceDataForm(QWidget* owner, PluginContext& context, int groupId, std::string fileName, int deviceCount,
                        bool start = true);

  // After the form closed: whether the workbook was written, and how many devices it holds.
  bool saved = false;
  bool excelStarted = false;
  int written = 0;

 private:
  void exportDeviceData();

  PluginContext& context_;
  int groupId_;
  std::string fileName_;
  int deviceCount_;
  std::map<int, std::string> groupPaths_;
};

extern TExportDeviceDataForm* ExportDeviceDataForm;
