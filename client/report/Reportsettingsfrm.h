#pragma once
// The report settings dialog: the monitor tree with its ticks, title, description, order, report
// type, period and collection interval. OK fetches the samples on a worker (progress and Cancel),
// aggregates them and shows the report; the dialog stays open for another run.
//
// Easy to get wrong: only ticked port nodes under a ticked monitor are reported, while the count
// of at most five looks at the monitor nodes alone.
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/report/report_run_data.h"
#include "platform/vcl/modalresult.h"
#include "plugins/telemetry/telemetry_records.h"

using qarv::telemetry::DataStatDevice;
using qarv::telemetry::DataStatResult;

class PluginContext;
class TStaticsReportForm;
class QProgressDialog;

class TReportSettingsForm : public vcl::ModalForm, public ReportRunData {
 public:
  // `knownMonitors`, when given, stands for the monitor list of the hub (screens, benchmarks).
  TReportSettingsForm(QWidget* owner, PluginContext* context,
                      const std::vector<DataStatDevice>* knownMonitors = nullptr);
  ~TReportSettingsForm() override;

  QTreeWidget* tvMonitor;
  QWidget* Panel1;
  QGroupBox* gbReportSettings;
  QLabel* lblReportTitle;
  QLineEdit* edtReportTitle;
  QLabel* Label1;
  QLabel* lblDescription;
  QPlainTextEdit* memoDesc;
  QLabel* lblArragement;
  QRadioButton* rbAscend;
  QRadioButton* rbDescend;
  QLabel* lblReportType;
  QComboBox* cbReportType;
  QLabel* lblStartTime;
  QDateEdit* dtpStartDate;
  QTimeEdit* dtpStartTime;
  QPushButton* btnSCurrent;
  QLabel* lblEndTime;
  QDateEdit* dtpEndDate;
  QTimeEdit* dtpEndTime;
  QPushButton* btnECurrent;
  QLabel* lblStaticsInterval;
  QComboBox* cbIndicator;
  QLineEdit* edtTime;
  QComboBox* cbTimeUnit;
  QPushButton* bbtnOk;
  QPushButton* bbtnCancel;

  std::vector<DataStatDevice> allMonitors;
  PluginContext* context;
  int itemTypeTextIds[14] = {};
  std::map<QTreeWidgetItem*, DataStatDevice> nodeMonitors;

  void InitGUILanguageResource();
  void initItemTypeTextIds();
  void buildMonitorTree(const std::vector<DataStatDevice>* knownMonitors);
  void initDefaultPeriod();
  void computeReportPeriod();
  int readPortCount(int itemType, const std::string& productClass);
  bool isNodeChecked(QTreeWidgetItem* node) const;
  void setNodeChecked(QTreeWidgetItem* node, bool checked);
  // A tick changed by the operator spreads to parents and children.
  void tvMonitorMouseDown(QTreeWidgetItem* node);
  void showRootState(QTreeWidgetItem* root);
  int countCheckedMonitors() const;
  void collectCheckedMonitors();
  void cbReportTypeChange();
  void btnSCurrentClick();
  void btnECurrentClick();
  void FormHelp();
  void bbtnOkClick();

  // The clock the form reads (tests set a fixed moment).
  static std::function<std::time_t()> clock;
  // The monitor item file (tests point it elsewhere).
  static std::string itemFilePath;
  // Called with the report window just before it is shown (tests and benchmarks look at it).
  static std::function<void(TStaticsReportForm&)> reportShown;
  // Called while the samples are fetched, with the progress dialog (tests press Cancel there).
  static std::function<void(QProgressDialog&)> runProgress;

 private:
  // A monitor as the tree and the messages name it: its device and item.
  QString monitorText(const DataStatDevice& m) const;
  // The lines that name each monitor or port of the run left out, and why ("" when none is).
  QString leftOutText() const;
  void warn(int textId);
  void warnText(const QString& text);
  // The period of the custom pickers as date-times.
  QDateTime customStart() const;
  QDateTime customEnd() const;
  // The queries and the aggregation on a worker; false when the operator cancelled.
  bool fetchAndAggregate(int sampleTime, int& failures);
};

extern TReportSettingsForm* ReportSettingsForm;

// The client's Statistical Report command: the settings form, modal, freed afterwards.
void OpenReportSettings(PluginContext& context, QWidget* owner);
