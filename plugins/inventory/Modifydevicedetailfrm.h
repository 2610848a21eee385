#pragma once
// Every field of the device selected in the client's list, with the name, intervals, status,
// connection-request URL and authentication and the remarks open to change (right DEV_DETAIL_MOD).
// Easy to get wrong: the device key is taken once, when the form opens; Modify writes the record
// under that key, and only after the module accepted it.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <string>

#include "plugins/host/plugin_context.h"
#include "plugins/host/rights.h"
#include "platform/vcl/modalresult.h"

namespace qarv::inventory {

class TModifyDeviceDetailForm : public vcl::ModalForm {
 public:
  TModifyDeviceDetailForm(QWidget* owner, PluginContext* context);

  // False when no row was selected or its device has left the client's map; the form then shows
  // nothing and is not to be shown.
  bool HasDevice() const { return hasDevice_; }
  // The first online and last update times of device `deviceId` as the module stores them, into the
  // edits and the client's record, and the CPE authentication user it is bound to; all stay as they
  // were when they cannot be read.
  void showStoredTimes(int deviceId);
  // The entry of cbAuthType that shows the stored authentication type: None (also "NONE"), MD5,
  // Basic, or an entry added for it ("Default" for the empty type), which Modify stores unchanged.
  int authTypeIndex(const std::string& stored);
  const std::string& DeviceKeyText() const { return key_; }

  QGroupBox* gbDeviceDetailTitle;
  QLabel* lblDeviceName;
  QLineEdit* edtDeviceName;
  QLineEdit* edtOUI;
  QLineEdit* edtManufacturer;
  QLineEdit* edtSerialNum;
  QLineEdit* edtProductClass;
  QLineEdit* edtIPAddress;
  QLineEdit* edtHardwareVersion;
  QLineEdit* edtSoftwareVersion;
  QLineEdit* edtSpecificVersion;
  QLineEdit* edtProvisioningCode;
  QLineEdit* edtFirstOnlineTime;
  QLineEdit* edtLastUpdateTime;
  QLineEdit* edtAuthUser;  // the CPE authentication user the device is bound to
  QLineEdit* edtInformInterval;
  QLabel* Label21;
  QLineEdit* edtPollInterval;
  QLabel* Label22;
  QRadioButton* rbOnLine;
  QRadioButton* rbOffLine;
  QLineEdit* edtURL;
  QComboBox* cbAuthType;
  QLineEdit* edtUserName;
  QLineEdit* edtPassword;
  QPlainTextEdit* memoRemarks;
  QPushButton* btnModify;
  QPushButton* btnClose;

  void btnModifyClick();
  void cbAuthTypeChange();
  void edtURLChange();

 private:
  PluginContext* context_;
  TRightsTable rights_;
  std::string key_;
  bool hasDevice_ = false;
  int openedSeq_ = 0;  // the device's change counter when the form opened: the save carries it
  int shownStatus_ = 0;  // the status the radio buttons showed: a push may change it meanwhile
};

extern "C" {
#pragma GCC visibility push(default)
extern TModifyDeviceDetailForm* _ModifyDeviceDetailForm;
#pragma GCC visibility pop
}

}  // namespace qarv::inventory
