#pragma once
// The add and modify software dialog of the software library. Add (btnSelect visible): the image
// file gives name, type, size and modify time; OK creates the record, uploads the file through the
// transfer window and appends the record to the library. Modify (btnSelect hidden): version,
// suitable device types and description change; the file stays.
//
// Easy to get wrong: a name already in the library is refused before anything is uploaded, and an
// upload that fails takes the new record back, so a failed OK leaves nothing behind.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/inventory/records.h"
#include "plugins/provision/records.h"

namespace qarv::provision {

using namespace qarv::inventory;

class TAddSoftwareForm : public vcl::ModalForm {
 public:
  TAddSoftwareForm(QWidget* owner, PluginContext* context);

  QGroupBox* gbSoftwareInfo;
  QLabel* lblSoftwareName;
  QLineEdit* edtSoftwareName;
  QPushButton* btnSelect;
  QLabel* lblSoftwareType;
  QLineEdit* edtSoftwareType;
  QLabel* lblVersion;
  QLineEdit* edtVersion;
  QLabel* lblSuitableDevice;
  QLineEdit* edtSuitableDevice;
  QPushButton* btnSelDevType;
  QLabel* lblStorageTime;
  QLineEdit* edtStorageTime;
  QLabel* lblModifyTime;
  QLineEdit* edtModifyTime;
  QLabel* lblDesc;
  QPlainTextEdit* memDesc;
  QPushButton* btnOK;
  QPushButton* btnCancel;

  int softwareId = 0;
  int fileSize = 0;
  int storageTime = 0;
  int modifyTime = 0;
  std::string fileName;
  PluginContext* context;
  int uploadResult = 0;
  std::vector<DeviceTypeData> chosenDeviceTypes;

  void btnSelectClick();
  void btnSelDevTypeClick();
  void ShowSuitableDeviceTypes();
  void btnOKClick();
  void btnCancelClick();
  // Context help at the form's help key.
  void FormHelp();
  int SaveNewSoftware();
  int SaveSoftwareChanges();

 private:
  bool addMode() const { return !btnSelect->isHidden(); }
  bool checkRequired();
  SoftwareData record() const;
};

}  // namespace qarv::provision
