#include "plugins/alarm/alarm_forms.h"

#include <vector>

#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "plugins/host/langtext.h"
#include "plugins/common/paging.h"

namespace qarv::alarm {

extern "C" {
TRealTimeAlertForm* RealTimeAlertForm = nullptr;
TCurrentAlertForm* CurrentAlertForm = nullptr;
TAllAlertForm* AllAlertForm = nullptr;
TAlertDefinitionForm* AlertDefinitionForm = nullptr;
TAlertNotificationForm* AlertNotificationForm = nullptr;
TMailNotificationForm* MailNotificationForm = nullptr;
TSMSNotificationForm* SMSNotificationForm = nullptr;
TSMSGatewayNotificationForm* SMSGatewayNotificationForm = nullptr;
TSelectAlertForm* SelectAlertForm = nullptr;
}

namespace {

QTreeWidget* NewReport(QWidget* parent, const QStringList& headers, std::initializer_list<int> widths,
                       std::initializer_list<Qt::Alignment> alignments = {}) {
  auto* list = new QTreeWidget(parent);
  list->setRootIsDecorated(false);
  list->setHeaderLabels(headers);
  int column = 0;
  for (int width : widths) {
    if (width > 0) list->setColumnWidth(column, width);
    ++column;
  }
  column = 0;
  for (Qt::Alignment a : alignments) list->headerItem()->setTextAlignment(column++, a | Qt::AlignVCenter);
  return list;
}

// The standard OK (default, Enter) and Cancel (Esc) buttons of a dialog, right-aligned.
QHBoxLayout* OkCancel(vcl::ModalForm* form, QPushButton*& ok, QPushButton*& cancel) {
  auto* row = new QHBoxLayout;
  ok = new QPushButton("OK", form);
  cancel = new QPushButton("Cancel", form);
  ok->setDefault(true);
  form->BindButton(ok, vcl::mrOk);
  form->BindButton(cancel, vcl::mrCancel);
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

QLabel* CaptionStrip(const char* text, QWidget* parent) {
  auto* strip = new QLabel(text, parent);
  strip->setStyleSheet(QStringLiteral("background: #dde6f0; padding: 4px;"));
  return strip;
}

}  // namespace

TAlertListFormBase::TAlertListFormBase(QWidget* owner, const char* caption) : vcl::ModalForm(owner) {
  setWindowTitle(caption);
  resize(880, 520);
  auto* layout = new QVBoxLayout(this);
  gbQueryCondition = new QGroupBox("Query Condition", this);
  auto* grid = new QGridLayout(gbQueryCondition);
  lblAlertCode = new QLabel("Alert Code ", gbQueryCondition);
  edtAlertCode = new QLineEdit(gbQueryCondition);
  lblAlertlevel = new QLabel("Alert Level", gbQueryCondition);
  edtAlertLevel = new QLineEdit(gbQueryCondition);
  lblAlertSource = new QLabel("Alert Source", gbQueryCondition);
  edtAlertSource = new QLineEdit(gbQueryCondition);
  lblOwnedDevice = new QLabel("Owned Device", gbQueryCondition);
  edtOwnedDevice = new QLineEdit(gbQueryCondition);
  lblAlertTime = new QLabel("Alert Time", gbQueryCondition);
  // The query starts from the beginning of today.
  dtpStartDate = new QDateEdit(QDate::currentDate(), gbQueryCondition);
  dtpStartDate->setCalendarPopup(true);
  dtpStartDate->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
  dtpStartTime = new QTimeEdit(QTime(0, 0, 0), gbQueryCondition);
  dtpStartTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  btnQuery = new QPushButton("Query", gbQueryCondition);
  btnReset = new QPushButton("Reset", gbQueryCondition);
  grid->addWidget(lblAlertCode, 0, 0);
  grid->addWidget(edtAlertCode, 0, 1);
  grid->addWidget(lblAlertlevel, 0, 2);
  grid->addWidget(edtAlertLevel, 0, 3, 1, 3);
  grid->addWidget(lblAlertSource, 1, 0);
  grid->addWidget(edtAlertSource, 1, 1);
  grid->addWidget(lblOwnedDevice, 1, 2);
  grid->addWidget(edtOwnedDevice, 1, 3, 1, 3);
  grid->addWidget(lblAlertTime, 2, 0);
  auto* when = new QHBoxLayout;
  when->addWidget(dtpStartDate);
  when->addWidget(dtpStartTime);
  when->addStretch(1);
  grid->addLayout(when, 2, 1, 1, 3);
  grid->addWidget(btnQuery, 2, 4);
  grid->addWidget(btnReset, 2, 5);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  gbAlertList = new QGroupBox("Alert List", this);
  auto* listLayout = new QVBoxLayout(gbAlertList);
  Panel1 = new QWidget(gbAlertList);
  auto* bar = new QHBoxLayout(Panel1);
  bar->setContentsMargins(0, 0, 0, 0);
  // No alert is ever listed: the bar says so, in the words of the other paged lists.
  lblAlertListPrompt =
      new QLabel(QString::fromStdString(LoadLangFormat(43012, "%d%d%d%d%d", 0, 0, 0, 1, 1)), Panel1);
  btnForwasrStart = new QPushButton("|<", Panel1);
  btnForward = new QPushButton("<", Panel1);
  btnBack = new QPushButton(">", Panel1);
  btnBackEnd = new QPushButton(">|", Panel1);
  lblPageItems = new QLabel("Every Page:", Panel1);
  cbPageItems = new QComboBox(Panel1);
  cbPageItems->setEditable(true);
  cbPageItems->addItems({"5", "15", "50", "100", "200"});
  cbPageItems->setCurrentIndex(2);
  bar->addWidget(lblAlertListPrompt);
  bar->addStretch(1);
  for (QPushButton* b : {btnForwasrStart, btnForward, btnBack, btnBackEnd}) {
    b->setFixedWidth(36);
    bar->addWidget(b);
  }
  bar->addWidget(lblPageItems);
  bar->addWidget(cbPageItems);
  setTabOrder(cbPageItems, btnForwasrStart);
  setTabOrder(btnForwasrStart, btnForward);
  setTabOrder(btnForward, btnBack);
  setTabOrder(btnBack, btnBackEnd);
  lvAlert = NewReport(gbAlertList, {"NO.", "Level", "Source", "Description", "Reason", "Time"},
                      {0, 80, 150, 150, 200, 150},
                      {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignHCenter,
                       Qt::AlignLeft});
  listLayout->addWidget(Panel1);
  listLayout->addWidget(lvAlert, 1);
  layout->addWidget(gbQueryCondition);
  layout->addWidget(gbAlertList, 1);
  for (QPushButton* b : {btnQuery, btnReset, btnForwasrStart, btnForward, btnBack, btnBackEnd}) b->setAutoDefault(false);
  qarv::plugin::ApplyPageButtons(btnForwasrStart, btnForward, btnBack, btnBackEnd, 1, 1);
}

TAlertDefinitionForm::TAlertDefinitionForm(QWidget* owner, PluginContext*) : vcl::ModalForm(owner) {
  setWindowTitle("Add Alert Definition");
  resize(520, 560);
  auto* layout = new QVBoxLayout(this);
  gbAlertDefinition = new QGroupBox("Alert Definition", this);
  auto* grid = new QGridLayout(gbAlertDefinition);
  edtAlertName = new QLineEdit(gbAlertDefinition);
  edtAlertCode = new QLineEdit(gbAlertDefinition);
  cbAlertLevel = new QComboBox(gbAlertDefinition);
  lblAlertStylePrompt = new QLabel("Manufacturers Custom", gbAlertDefinition);
  lbAlertDescription = new QListWidget(gbAlertDefinition);
  lbAlertReason = new QListWidget(gbAlertDefinition);
  lbSuggestedFix = new QListWidget(gbAlertDefinition);
  lbExperience = new QListWidget(gbAlertDefinition);
  const std::pair<const char*, QWidget*> rows[] = {
      {"Alert Name *", edtAlertName},          {"Alert Code *", edtAlertCode},
      {"Alert Level *", cbAlertLevel},         {"Alert Style", lblAlertStylePrompt},
      {"Alert Description", lbAlertDescription}, {"Alert Reason *", lbAlertReason},
      {"Suggested Fix", lbSuggestedFix},       {"Maintenance Experience", lbExperience}};
  int r = 0;
  for (const auto& [label, input] : rows) {
    grid->addWidget(new QLabel(label, gbAlertDefinition), r, 0, Qt::AlignTop);
    grid->addWidget(input, r++, 1);
  }
  grid->setColumnStretch(1, 1);
  layout->addWidget(gbAlertDefinition, 1);
  layout->addLayout(OkCancel(this, bbtnOk, bbtnCancel));
}

TAlertNotificationForm::TAlertNotificationForm(QWidget* owner, PluginContext*) : vcl::ModalForm(owner) {
  setWindowTitle("Alert Notification ");
  resize(560, 420);
  auto* layout = new QVBoxLayout(this);
  pageNotification = new QTabWidget(this);
  struct Page {
    const char* tab;
    const char* strip;
    QTreeWidget** list;
  };
  const Page pages[] = {{"Mail Notification", " Mail Notification List", &lvMailNotification},
                        {"SMS Notification", " SMS Notification List", &lvSMSNotification},
                        {"SMS Gateway Notification", " SMS Gateway Notification List", &lvSMSGatewatNotification}};
  for (const Page& p : pages) {
    auto* sheet = new QWidget;
    auto* sheetLayout = new QVBoxLayout(sheet);
    sheetLayout->addWidget(CaptionStrip(p.strip, sheet));
    *p.list = NewReport(sheet, {"Rule Name", "Destination Address", "Status"}, {150, 150, 150});
    sheetLayout->addWidget(*p.list, 1);
    pageNotification->addTab(sheet, p.tab);
  }
  auto* bar = new QHBoxLayout;
  btnAdd = new QPushButton("Add", this);
  btnDelete = new QPushButton("Delete", this);
  btnModify = new QPushButton("Modify", this);
  btnRefresh = new QPushButton("Refresh", this);
  bar->addStretch(1);
  for (QPushButton* b : {btnAdd, btnDelete, btnModify, btnRefresh}) {
    b->setAutoDefault(false);
    bar->addWidget(b);
  }
  layout->addWidget(pageNotification, 1);
  layout->addLayout(bar);
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnModify, &QPushButton::clicked, this, [this] { btnModifyClick(); });
}

void TAlertNotificationForm::btnAddClick() {
  // The page cannot change while an editor is open, so one of the three opens.
  if (pageNotification->currentIndex() == 0) ShowAlarmDialog(this, MailNotificationForm);
  if (pageNotification->currentIndex() == 1) ShowAlarmDialog(this, SMSNotificationForm);
  if (pageNotification->currentIndex() == 2) ShowAlarmDialog(this, SMSGatewayNotificationForm);
}

TNotificationRuleForm::TNotificationRuleForm(QWidget* owner, const char* caption, const char* destination,
                                             bool parametersFirst)
    : vcl::ModalForm(owner) {
  setWindowTitle(caption);
  resize(600, 640);
  auto* layout = new QVBoxLayout(this);
  gbParamater = new QGroupBox("Parameter Settings", this);
  auto* grid = new QGridLayout(gbParamater);
  edtRuleName = new QLineEdit(gbParamater);
  destinationEdit = new QLineEdit(gbParamater);
  tnAdd = new QPushButton("Add", gbParamater);
  btnDelete = new QPushButton("Delete", gbParamater);
  lbMobilePhone = new QListWidget(gbParamater);
  lbMobilePhone->setFixedHeight(60);
  auto* levels = new QHBoxLayout;
  std::vector<QWidget*> levelBoxes;
  for (const char* level : {"Critical", "Major", "Minor", "Warning", "Clear"}) {
    levelBoxes.push_back(new QCheckBox(level, gbParamater));
    levels->addWidget(levelBoxes.back());
  }
  levels->addStretch(1);
  cbDevice = new QComboBox(gbParamater);
  cbxAlert = new QComboBox(gbParamater);
  selectAlertButton = new QPushButton("Select Alert", gbParamater);
  btnDeleteAlert = new QPushButton("Delete Alert", gbParamater);
  lbSelectedAlert = new QListWidget(gbParamater);
  lbSelectedAlert->setFixedHeight(60);
  grid->addWidget(new QLabel("Rule Name *", gbParamater), 0, 0);
  grid->addWidget(edtRuleName, 0, 1);
  grid->addWidget(new QLabel(destination, gbParamater), 1, 0);
  grid->addWidget(destinationEdit, 1, 1);
  grid->addWidget(tnAdd, 1, 2);
  grid->addWidget(btnDelete, 2, 2, Qt::AlignTop);
  grid->addWidget(lbMobilePhone, 2, 1);
  grid->addWidget(new QLabel("Need to focus on alert level *", gbParamater), 3, 0);
  grid->addLayout(levels, 3, 1, 1, 2);
  grid->addWidget(new QLabel("Need to focus on device *", gbParamater), 4, 0);
  grid->addWidget(cbDevice, 4, 1);
  grid->addWidget(new QLabel("Need to focus on alert *", gbParamater), 5, 0);
  grid->addWidget(cbxAlert, 5, 1);
  grid->addWidget(selectAlertButton, 5, 2);
  grid->addWidget(new QLabel("Selected Alert ", gbParamater), 6, 0, Qt::AlignTop);
  grid->addWidget(lbSelectedAlert, 6, 1);
  grid->addWidget(btnDeleteAlert, 6, 2, Qt::AlignTop);
  grid->setColumnStretch(1, 1);

  gbTimePeriod = new QGroupBox("Time Period", this);
  auto* days = new QGridLayout(gbTimePeriod);
  int r = 0;
  std::vector<QWidget*> dayEdits;
  for (const char* day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}) {
    days->addWidget(new QLabel(day, gbTimePeriod), r, 0);
    dayEdits.push_back(new QLineEdit(gbTimePeriod));
    days->addWidget(dayEdits.back(), r, 1);
    days->addWidget(new QLabel("(hh:mm-hh:mm)", gbTimePeriod), r++, 2);
  }
  days->setColumnStretch(1, 1);
  QHBoxLayout* buttons = OkCancel(this, bbtnOk, bbtnCancel);
  layout->addWidget(gbParamater);
  layout->addWidget(gbTimePeriod);
  layout->addLayout(buttons);
  for (QPushButton* b : {tnAdd, btnDelete, selectAlertButton, btnDeleteAlert}) b->setAutoDefault(false);
  // The window's tab order: the SMS editor has its groups first, the other two their buttons. In the
  // groups each control follows the one above it or left of it, the level boxes in their row.
  std::vector<QWidget*> chain{edtRuleName, destinationEdit, tnAdd, lbMobilePhone, btnDelete};
  chain.insert(chain.end(), levelBoxes.begin(), levelBoxes.end());
  chain.insert(chain.end(), {cbDevice, cbxAlert, selectAlertButton, lbSelectedAlert, btnDeleteAlert});
  chain.insert(chain.end(), dayEdits.begin(), dayEdits.end());
  chain.insert(parametersFirst ? chain.end() : chain.begin(), {bbtnOk, bbtnCancel});
  for (std::size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
  connect(selectAlertButton, &QPushButton::clicked, this, [this] { selectAlertClick(); });
  selectAlertButton->setObjectName(QStringLiteral("btnSMSSelectAlert"));
}

void TNotificationRuleForm::selectAlertClick() { ShowAlarmDialog(this, SelectAlertForm); }

TSelectAlertForm::TSelectAlertForm(QWidget* owner, PluginContext*) : vcl::ModalForm(owner) {
  setWindowTitle("Select Alert ");
  resize(440, 360);
  auto* layout = new QVBoxLayout(this);
  Panel1 = CaptionStrip(" All Alert Style List", this);
  lvAlertInfo = NewReport(this, {"NO.", "Alert Style"}, {100, 300}, {Qt::AlignLeft, Qt::AlignHCenter});
  layout->addWidget(Panel1);
  layout->addWidget(lvAlertInfo, 1);
  layout->addLayout(OkCancel(this, bbtnOk, bbtnCancel));
}

}  // namespace qarv::alarm
