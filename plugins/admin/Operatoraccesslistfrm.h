#pragma once
// The entry dialog of one IP access list (a named range of IPv4 addresses with an access type):
// it checks the entry, sends the add or the change itself and keeps the operator editor's
// `accessLists` in step; it closes with OK only once the module has taken the change.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/vcl/modalresult.h"

namespace qarv::admin {

class TOperatorAccessListForm : public vcl::ModalForm {
 public:
  explicit TOperatorAccessListForm(QWidget* owner);

  QGroupBox* gbOperAccess;
  QLabel* lblName;
  QLabel* lblStartIP;
  QLabel* lblDesc;
  QLabel* Label1;
  QLineEdit* edtName;
  QPlainTextEdit* memDesc;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QLabel* lblEndIP;
  QLineEdit* edtEndIp;
  QLabel* lblType;
  QComboBox* cmbType;
  QLineEdit* edtStartIp;
  QLabel* Label2;
  QLabel* Label3;

  int listId = 0;
  int openedSeq = 0;  // the list's change counter when the form opened: its change carries it
  bool addMode = true;

  void btnOKClick();
  void btnCancelClick() { SetModalResult(vcl::mrCancel); }

 private:
  void loadCaptions();
};

extern TOperatorAccessListForm* OperatorAccessListForm;

}  // namespace qarv::admin
