#pragma once
// The device types of the inventory module: the list with Add, Modify, Delete and Refresh (shown
// by the operator's rights), the add and modify dialogs, and a read-only view on double-click.
// Easy to get wrong: row i shows the type at position i + 1 of the last reply; the add and modify
// dialogs reach the open list through _DeviceTypeForm.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <string>

#include "plugins/host/plugin_context.h"
#include "plugins/host/rights.h"
#include "platform/vcl/modalresult.h"
#include "plugins/inventory/records.h"

namespace vcl {
class VirtualListModel;
}

namespace qarv::inventory {

class TDeviceTypeForm : public vcl::ModalForm {
 public:
  TDeviceTypeForm(QWidget* owner, PluginContext* context);

  QGroupBox* gbDeviceList;
  QTableView* lvDeviceType;
  QPushButton* btnAdd;
  QPushButton* btnModify;
  QPushButton* btnDelete;
  QPushButton* btnRefresh;

  void btnAddClick();
  void btnModifyClick();
  void btnDeleteClick();
  void btnRefreshClick();
  QString lvDeviceTypeData(int row, int column) const;
  void lvDeviceTypeDblClick();

  PluginContext* context() const { return context_; }
  DeviceTypeMap types;
  // The selected row, -1 when none.
  int SelectedRow() const;

 private:
  PluginContext* context_;
  TRightsTable rights_;
  vcl::VirtualListModel* model_;
};

// The fields of the add, modify and info dialogs.
class TDeviceTypeFields : public vcl::ModalForm {
 public:
  QGroupBox* gbDeviceType;
  QLabel* lblDeviceType;
  QLabel* lblOUI;
  QLabel* lblManufacture;
  QLabel* lblSeries;
  QLabel* lblDescription;
  QLineEdit* edtDeviceType;
  QLineEdit* edtOUI;
  QLineEdit* edtManufacture;
  QLineEdit* edtSeries;
  QPlainTextEdit* memoDescription;

 protected:
  TDeviceTypeFields(QWidget* owner, unsigned captionId, unsigned groupId, bool readOnly);
  // The eight checks on the trimmed entries; false after the first failure was shown.
  bool CheckEntries(DeviceTypeData& t);
};

class TAddDeviceTypeForm : public TDeviceTypeFields {
 public:
  TAddDeviceTypeForm(QWidget* owner, PluginContext* context);
  QPushButton* bbtnOk;
  QPushButton* bbtnCancel;
  void bbtnOkClick();

 private:
  PluginContext* context_;
};

// What the list hands to the modify dialog.
struct DeviceTypeParam {
  TDeviceTypeForm* listForm = nullptr;
  std::string listedName;
  int id = 0;
};

class TModifyDeviceTypeForm : public TDeviceTypeFields {
 public:
  TModifyDeviceTypeForm(QWidget* owner, DeviceTypeParam* param);
  QPushButton* btnModify;
  QPushButton* btnClose;
  void btnModifyClick();

 private:
  DeviceTypeParam* param_;
};

class TDeviceTypeInfoForm : public TDeviceTypeFields {
 public:
  explicit TDeviceTypeInfoForm(QWidget* owner);
  QLineEdit* edtTypeValue() const { return edtDeviceType; }
  QPushButton* bbtnCancel;
};

extern "C" {
#pragma GCC visibility push(default)
extern TDeviceTypeForm* _DeviceTypeForm;
#pragma GCC visibility pop
}

}  // namespace qarv::inventory
