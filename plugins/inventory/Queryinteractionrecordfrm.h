#pragma once
// The interaction records of the inventory module: queried by device name, operation type and a
// time range within one calendar month, paged locally, one record shown in detail on a double
// click. At opening the form asks for today's records of all devices.
// Easy to get wrong: Reset puts back the conditions of the last successful query as they stood
// before the operator changed a field, not the opening values.
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimeEdit>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/inventory/records.h"

namespace vcl {
class VirtualListModel;
}

namespace qarv::inventory {

class TQueryInteractionRecordForm : public vcl::ModalForm {
 public:
  TQueryInteractionRecordForm(QWidget* owner, PluginContext* context);

  QGroupBox* gbQueryCaption;
  QLineEdit* edtDeviceName;
  QComboBox* cbType;
  QDateEdit* dtpStartDate;
  QTimeEdit* dtpStartTime;
  QDateEdit* dtpEndDate;
  QTimeEdit* dtpEndTime;
  QPushButton* btnQuery;
  QPushButton* btnReset;
  QGroupBox* gbInteractionCaption;
  QLabel* lblListPrompt;
  QPushButton* btnHome;
  QPushButton* btnPrior;
  QPushButton* btnNext;
  QPushButton* btnEnd;
  QLabel* lblEveryPage;
  QComboBox* cbPageItem;
  QTableView* lvInteractionRecord;

  std::vector<InteractionNotesData> records;
  int total = 0;
  int pageSize = 50;
  int currentPage = 0;
  int pageCount = 0;
  int firstRow = 0;
  int rowsShown = 0;

  struct Condition {
    QString deviceName;
    int type = 0;
    QDate startDate;
    QTime startTime;
    QDate endDate;
    QTime endTime;
  };
  Condition resetConditions;
  Condition lastQuery;

  void btnQueryClick();
  void btnResetClick();
  void btnHomeClick();
  void btnPriorClick();
  void btnNextClick();
  void btnEndClick();
  void cbPageItemChange();
  QString lvInteractionRecordData(int row, int column) const;
  void lvInteractionRecordDblClick();
  // A query control lost the focus.
  void ControlExit();

  // The type text of a record: text 43106 + t for t in 0..6, else empty.
  static QString TypeText(int operationType);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Condition Current() const;
  void Put(const Condition& c);
  void ShowNothing();
  void UpdatePrompt();
  void ShowRows();
  void ShowPage(int page);
  PluginContext* context_;
  vcl::VirtualListModel* model_;
};

class TInteractionDetailForm : public vcl::ModalForm {
 public:
  explicit TInteractionDetailForm(QWidget* owner);
  QGroupBox* gbInteractionTitle;
  QLineEdit* edtValueName;
  QLineEdit* edtValueOUI;
  QLineEdit* edtValueSerialNum;
  QLineEdit* edtValueTime;
  QPlainTextEdit* memoDescription;
  QPushButton* bbtnCancel;
};

extern "C" {
#pragma GCC visibility push(default)
extern TQueryInteractionRecordForm* _QueryInteractionRecordForm;
extern TInteractionDetailForm* _InteractionDetailForm;
#pragma GCC visibility pop
}

}  // namespace qarv::inventory
