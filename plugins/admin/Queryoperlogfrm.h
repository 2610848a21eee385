#pragma once
// The conditions of an advanced operation-log query (a span within one month's table, operator,
// address, module, result, a description text); hands back the SELECT text, its table and the
// description filter, and sends nothing itself.
// Easy to get wrong: the month is that of the UTC times the writer names its tables by, for the
// table and for the one-month check; the default span therefore starts at the UTC month's start.
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <string>

#include "platform/vcl/modalresult.h"

namespace qarv::admin {

class TQueryOperLogFrom : public vcl::ModalForm {
 public:
  explicit TQueryOperLogFrom(QWidget* owner);

  QGroupBox* gbInfo;
  QLabel* lblName;
  QLineEdit* edtName;
  QLabel* lblTimeStart;
  QDateEdit* dtpStartDate;
  QTimeEdit* dtpStartTime;
  QPushButton* btnSCurrent;
  QLabel* lblTimeEnd;
  QDateEdit* dtpEndDate;
  QTimeEdit* dtpEndTime;
  QPushButton* btnECurrent;
  QLabel* lblIP;
  QLineEdit* edtIP;
  QLabel* lblModuleName;
  QComboBox* cmbModule;
  QLabel* lblResult;
  QComboBox* cmbResult;
  QLabel* lblDesc;
  QPlainTextEdit* memDescribe;
  QPushButton* btnAdvanceQuery;
  QPushButton* btnReset;
  QPushButton* btnClose;

  std::string selectText;
  std::string tableName;
  std::string descriptionFilter;

  void btnSCurrentClick();
  void btnECurrentClick();
  void btnResetClick();
  void btnCloseClick();
  void btnAdvanceQueryClick();

 private:
  void setDefaultSpan();
};

// The detail of one operation-log row, read-only; the opener fills it and hides the failure
// reason of a row that succeeded.
class TDetailOperationLogForm : public vcl::ModalForm {
 public:
  explicit TDetailOperationLogForm(QWidget* owner);

  QGroupBox* gbInfo;
  QLabel* lblName;
  QLineEdit* edtName;
  QLabel* lblIP;
  QLineEdit* edtIP;
  QLabel* lblResult;
  QLineEdit* edtResult;
  QLabel* lblModule;
  QLineEdit* edtModule;
  QLabel* lblTime;
  QLineEdit* edtTime;
  QLabel* lblDesc;
  QPlainTextEdit* memoDesc;
  QLabel* lblReason;
  QPlainTextEdit* memoReason;
  QPushButton* btnOK;

  void btnOKClick() { SetModalResult(vcl::mrOk); }
  // A row without failure reason: the reason's pair hidden, the form 155 pixels lower.
  void hideReason();
};

extern TQueryOperLogFrom* QueryOperLogFrom;
extern TDetailOperationLogForm* DetailOperationLogForm;

}  // namespace qarv::admin
