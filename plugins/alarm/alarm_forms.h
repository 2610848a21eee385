#pragma once
// The alarm plug-in's forms: three alert lists, the alert definition, the notification rules with
// their three rule editors and the alert-style picker. They hold no alert data and send nothing:
// each opening shows its layout as stored; a few buttons open the nested dialogs.
// Easy to get wrong: every form lives only inside the call that shows it, and its pointer is set
// exactly while it exists, nested dialogs included.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <exception>

#include "platform/vcl/modalresult.h"
#include "plugins/common/form_export.h"

class PluginContext;

namespace qarv::alarm {

// Creates `Form` owned by `owner` into `pointer`, shows it modally, destroys it and clears the
// pointer; a failure is shown and the caller goes on. The modal result, or mrCancel on a failure.
template <class Form>
int ShowAlarmDialog(QWidget* owner, Form*& pointer) {
  int result = vcl::mrCancel;
  try {
    pointer = new Form(owner, nullptr);
    result = pointer->ShowModal();
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
  }
  Form* done = pointer;
  pointer = nullptr;
  delete done;
  return result;
}

// The layout shared by the three alert lists: query conditions, a paging bar and the list.
class TAlertListFormBase : public vcl::ModalForm {
 public:
  TAlertListFormBase(QWidget* owner, const char* caption);

  QGroupBox* gbQueryCondition;
  QLabel* lblAlertCode;
  QLineEdit* edtAlertCode;
  QLabel* lblAlertlevel;
  QLineEdit* edtAlertLevel;
  QLabel* lblAlertSource;
  QLineEdit* edtAlertSource;
  QLabel* lblOwnedDevice;
  QLineEdit* edtOwnedDevice;
  QLabel* lblAlertTime;
  QDateEdit* dtpStartDate;
  QTimeEdit* dtpStartTime;
  QPushButton* btnQuery;
  QPushButton* btnReset;
  QGroupBox* gbAlertList;
  QWidget* Panel1;
  QLabel* lblAlertListPrompt;
  QPushButton* btnForwasrStart;
  QPushButton* btnForward;
  QPushButton* btnBack;
  QPushButton* btnBackEnd;
  QLabel* lblPageItems;
  QComboBox* cbPageItems;
  QTreeWidget* lvAlert;
};

class TRealTimeAlertForm : public TAlertListFormBase {
 public:
  TRealTimeAlertForm(QWidget* owner, PluginContext*) : TAlertListFormBase(owner, "Real-Time Alert") {}
};
class TCurrentAlertForm : public TAlertListFormBase {
 public:
  TCurrentAlertForm(QWidget* owner, PluginContext*) : TAlertListFormBase(owner, "Current Alert") {}
};
class TAllAlertForm : public TAlertListFormBase {
 public:
  TAllAlertForm(QWidget* owner, PluginContext*) : TAlertListFormBase(owner, "All Alerts") {}
};

class TAlertDefinitionForm : public vcl::ModalForm {
 public:
  TAlertDefinitionForm(QWidget* owner, PluginContext*);

  QGroupBox* gbAlertDefinition;
  QLineEdit* edtAlertName;
  QLineEdit* edtAlertCode;
  QComboBox* cbAlertLevel;
  QLabel* lblAlertStylePrompt;
  QListWidget* lbAlertDescription;
  QListWidget* lbAlertReason;
  QListWidget* lbSuggestedFix;
  QListWidget* lbExperience;
  QPushButton* bbtnOk;
  QPushButton* bbtnCancel;
};

class TAlertNotificationForm : public vcl::ModalForm {
 public:
  TAlertNotificationForm(QWidget* owner, PluginContext*);

  QTabWidget* pageNotification;
  QTreeWidget* lvMailNotification;
  QTreeWidget* lvSMSNotification;
  QTreeWidget* lvSMSGatewatNotification;
  QPushButton* btnAdd;
  QPushButton* btnDelete;
  QPushButton* btnModify;
  QPushButton* btnRefresh;

  // Add and Modify: the rule editor of the page in front.
  void btnAddClick();
  void btnModifyClick() { btnAddClick(); }
};

// The three rule editors share their layout; `destination` names the destination row.
class TNotificationRuleForm : public vcl::ModalForm {
 public:
  TNotificationRuleForm(QWidget* owner, const char* caption, const char* destination, bool parametersFirst);

  QGroupBox* gbParamater;
  QLineEdit* edtRuleName;
  QLineEdit* destinationEdit;
  QPushButton* tnAdd;
  QPushButton* btnDelete;
  QListWidget* lbMobilePhone;
  QComboBox* cbDevice;
  QComboBox* cbxAlert;
  QPushButton* selectAlertButton;
  QPushButton* btnDeleteAlert;
  QListWidget* lbSelectedAlert;
  QGroupBox* gbTimePeriod;
  QPushButton* bbtnOk;
  QPushButton* bbtnCancel;

  // Select Alert: the alert-style picker.
  void selectAlertClick();
};

class TMailNotificationForm : public TNotificationRuleForm {
 public:
  TMailNotificationForm(QWidget* owner, PluginContext*)
      : TNotificationRuleForm(owner, "Mail Notification ", "Destination Mail Address", false) {}
};
class TSMSNotificationForm : public TNotificationRuleForm {
 public:
  TSMSNotificationForm(QWidget* owner, PluginContext*)
      : TNotificationRuleForm(owner, "SMS Notification ", "Mobile Phone Number", true) {}
};
class TSMSGatewayNotificationForm : public TNotificationRuleForm {
 public:
  TSMSGatewayNotificationForm(QWidget* owner, PluginContext*)
      : TNotificationRuleForm(owner, "SMS Gateway", "Mobile Phone Number", false) {
    selectAlertButton->setObjectName(QStringLiteral("btnSMSGatewaySelectAlert"));
  }
};

class TSelectAlertForm : public vcl::ModalForm {
 public:
  TSelectAlertForm(QWidget* owner, PluginContext*);

  QLabel* Panel1;
  QTreeWidget* lvAlertInfo;
  QPushButton* bbtnOk;
  QPushButton* bbtnCancel;
};

extern "C" {
#pragma GCC visibility push(default)
extern TRealTimeAlertForm* RealTimeAlertForm;
extern TCurrentAlertForm* CurrentAlertForm;
extern TAllAlertForm* AllAlertForm;
extern TAlertDefinitionForm* AlertDefinitionForm;
extern TAlertNotificationForm* AlertNotificationForm;
extern TMailNotificationForm* MailNotificationForm;
extern TSMSNotificationForm* SMSNotificationForm;
extern TSMSGatewayNotificationForm* SMSGatewayNotificationForm;
extern TSelectAlertForm* SelectAlertForm;
#pragma GCC visibility pop
}

}  // namespace qarv::alarm
