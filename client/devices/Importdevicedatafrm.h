#pragma once
// The device import: every data row of a device spreadsheet becomes one AddDevice request; an
// accepted device goes into the device map as the module stored it, under its new id.
#include <map>
#include <string>

#include "client/devices/Sheetprogressfrm.h"

class PluginContext;

class TImportDeviceDataForm : public TSheetProgressForm {
 public:
  TImportDeviceDataForm(QWidget* owner, PluginContext& context, std::string fileName, bool start = true);

  // After the form closed: the refusal text (0 none), or the counts of the summary.
  unsigned refusalText = 0;
  int rows = 0;
  int accepted = 0;
  // Rows refused before sending: an OUI or serial number over kDeviceKeyPartBytes; the first one.
  int tooLong = 0;
  int firstTooLong = 0;
  int existing = 0;  // refused as already in the inventory (same OUI and serial number)

 private:
  void importDevices();

  PluginContext& context_;
  std::string fileName_;
  std::string hubHost_, login_;
  int hubPort_ = 0;
  std::map<int, std::string> namesById_;
};

extern TImportDeviceDataForm* ImportDeviceDataForm;
