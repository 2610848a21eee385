/*
 * Declares two independent modal dialogs of the same shape, each with its widgets, a rights table
 * and inline handlers that turn OK and Cancel into a modal result.
 */
#pragma once
// The mail server account dialog and the SMS centre dialog: layouts only. Nothing fills them,
// OK and Cancel only end them, and nothing typed is kept, sent or stored.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "plugins/host/plugin_context.h"
#include "plugins/host/rights.h"
#include "platform/vcl/modalresult.h"

namespace qarv::admin {

// The widgets belong to Qt's parent tree, so these pointers own nothing and are valid only as long
// as the dialog exists.
class TMailServerConfigForm : public vcl::ModalForm {
 public:
  TMailServerConfigForm(QWidget* owner, PluginContext* context);

  QGroupBox* GroupBox1;
  QLabel* lblMailSrvAddr;
  QLabel* lblVerifyUserName;
  QLineEdit* edtMailSrvAddr;
  QCheckBox* checkbox;
  QLineEdit* edtVerifyUserName;
  QLabel* lblVerifyPassword;
  QLineEdit* edtVerifyPassword;
  QLabel* lblSenderMailAddr;
  QLineEdit* edtSenderMailAddr;
  QPushButton* btnTestMailbox;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;

  // Filled and applied once in the constructor; rights that change while the dialog is open are
  // not picked up.
  TRightsTable rightsTable;

  void btnOKClick() { SetModalResult(vcl::mrOk); }
  void btnCancelClick() { SetModalResult(vcl::mrCancel); }
};

class TSMSCenterConfigForm : public vcl::ModalForm {
 public:
  TSMSCenterConfigForm(QWidget* owner, PluginContext* context);

  QGroupBox* GroupBox1;
  QLabel* lblSerialPort;
  QLabel* lblCommRate;
  QLabel* lblCountryCode;
  QLabel* lblSMSCenterNumber;
  QLineEdit* edtSerialPort;
  QLineEdit* edtCommRate;
  QLineEdit* edtCountryCode;
  QLineEdit* edtSMSCenterNumber;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;

  TRightsTable rightsTable;

  // Ends the dialog without checking the fields, so mrOk says nothing about whether the required
  // ones were filled in.
  void btnOKClick() { SetModalResult(vcl::mrOk); }
  void btnCancelClick() { SetModalResult(vcl::mrCancel); }
};

extern TMailServerConfigForm* MailServerConfigForm;
extern TSMSCenterConfigForm* SMSCenterConfigForm;

}  // namespace qarv::admin
