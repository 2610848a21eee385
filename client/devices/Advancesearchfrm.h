#pragma once
// The advanced search: a recent quick-search text, a device-name prefix, or a group (with its
// chain of first sub-groups) combined with a device-key pattern and first-online / last-update
// ranges. Like the quick search it moves the matching rows to the front and hides none.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <functional>
#include <vector>

#include "plugins/host/device_records.h"
#include "platform/vcl/modalresult.h"

class PluginContext;

class TAdvanceSearchForm : public vcl::ModalForm {
 public:
  TAdvanceSearchForm(QWidget* owner, PluginContext& context);

  QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4;
  QCheckBox *cbRecord, *cbName, *cbOther, *cbOnlineTime;
  QComboBox *cbSearchRecord, *combContain, *combDomain;
  QLineEdit *edtName, *edtIdentifier;
  QLabel *lblDomain, *lblInformation, *lblIdentifier, *lblFirstTime, *lblLastTime;
  QDateEdit *dtpFirstDateStart, *dtpFirstDateEnd, *dtpLastDateStart, *dtpLastDateEnd;
  QTimeEdit *dtpFirstTimeStart, *dtpFirstTimeEnd, *dtpLastTimeStart, *dtpLastTimeEnd;
  QPushButton *btnReset, *btnOK, *btnCancel;

  std::vector<int> domainGroupIds;

  void btnOKClick();
  void btnResetClick();
  void loadSearchHistory();
  bool searchByRecord();
  bool searchByName();
  bool searchByOther();
  void collectDomainGroups();
  static int dateTimeToSeconds(const QDate& date, const QTime& time);

 private:
  void presetPickers();
  void cbRecordClick();
  void cbNameClick();
  void cbOtherClick();
  // The pass over the list's rows: moves the rows `test` and the group test take to the front.
  bool pass(const std::function<bool(const DeviceData&)>& test);
  bool searchByKey(const QString& text);

  PluginContext& context_;
};

extern TAdvanceSearchForm* AdvanceSearchForm;
