#pragma once
// The two dialogs that edit one device group for the client's group tree: add a group under the
// selected one, or rename a group and change its description. Both write into the caller's
// DeviceGroupParam only after the module accepted the change.
// Easy to get wrong: group names are unique over the whole tree (byte comparison), and the
// modify form lets a group keep its own name.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>

#include "platform/vcl/modalresult.h"
#include "plugins/inventory/records.h"

namespace qarv::inventory {

class TDeviceGroupFormBase : public vcl::ModalForm {
 public:
  QGroupBox* gbBasicInfo;
  QLabel* lblGroupName;
  QLineEdit* edtGroupName;
  QLabel* Label1;
  QGroupBox* gbAdvancedOption;
  QLabel* lblDescription;
  QPlainTextEdit* memDesc;
  QPushButton* bbtnOk;
  QPushButton* bbtnCancel;

  // True when a group of exactly this name is in the client's group tree, whatever its parent.
  bool IsDeviceGroupNameExist(const std::string& name) const;
  void bbtnCancelClick() { SetModalResult(vcl::mrCancel); }
  virtual void bbtnOkClick() = 0;

 protected:
  TDeviceGroupFormBase(QWidget* owner, DeviceGroupParam* param, unsigned captionId);
  // The checks both forms make: the trimmed name (empty: false) and the description.
  bool CheckEntries(std::string& name, std::string& description);
  DeviceGroupParam* param_;
};

class TAddDeviceGroupForm : public TDeviceGroupFormBase {
 public:
  TAddDeviceGroupForm(QWidget* owner, DeviceGroupParam* param);
  void bbtnOkClick() override;
};

class TModifyDeviceGroupForm : public TDeviceGroupFormBase {
 public:
  TModifyDeviceGroupForm(QWidget* owner, DeviceGroupParam* param);
  void bbtnOkClick() override;
};

extern "C" {
#pragma GCC visibility push(default)
extern TAddDeviceGroupForm* _AddDeviceGroupForm;
extern TModifyDeviceGroupForm* _ModifyDeviceGroupForm;
#pragma GCC visibility pop
}

}  // namespace qarv::inventory
