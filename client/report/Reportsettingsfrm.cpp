/*
 * Runs the dialog that sets up a statistics report and then shows the report. The constructor
 * builds the widgets and a tree of monitors and their ports, and nodeMonitors ties the tree nodes
 * to the devices they stand for. OK checks the input, copies the ticked nodes into
 * selectedMonitors, fixes the period and sampling interval, and has a worker thread query the hub
 * behind a progress dialog. The results come back as a whole ReportRunData, which replaces that
 * part of the form and feeds the report window. OpenReportSettings creates the form, runs it
 * modally and deletes it.
 */
#include "client/report/Reportsettingsfrm.h"

#include <QApplication>
#include <QHeaderView>
#include <QProgressDialog>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "plugins/host/langtext.h"
#include "plugins/host/plugin_context.h"
#include "client/report/Statisticsreportfrm.h"
#include "client/report/port_sample_query.h"
#include "client/report/report_period.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/monitorports.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/plaintooltip.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/edit_checks.h"
#include "plugins/common/form_help.h"
#include "plugins/telemetry/stat_item_file.h"
#include "plugins/telemetry/telemetry_requests.h"
#include "plugins/telemetry/value_text.h"

using namespace qarv::telemetry;

// Set only while OpenReportSettings runs the dialog, and null again afterwards.
TReportSettingsForm* ReportSettingsForm = nullptr;
// The form reads the current time only through this function, in seconds since the epoch, so
// replacing it moves the default period, the Current buttons and the checks on OK together.
std::function<std::time_t()> TReportSettingsForm::clock = [] { return std::time(nullptr); };
std::string TReportSettingsForm::itemFilePath = statItemFilePath();
std::function<void(TStaticsReportForm&)> TReportSettingsForm::reportShown;
std::function<void(QProgressDialog&)> TReportSettingsForm::runProgress;

namespace {

// Both text limits count bytes as codePageBytes measures them, not characters.
constexpr int kMaxTitleBytes = 20;
constexpr int kMaxDescriptionBytes = 100;
// Counts ticked monitors, not ports: a monitor with four ticked ports uses one of the five places
// but adds four entries to selectedMonitors.
constexpr int kMaxMonitors = 5;
// Includes the worker thread itself, which runs queries beside the threads it starts.
constexpr size_t kParallelQueries = 4;
// 527040 minutes, or 8784 hours. Either is 31622400 seconds, which fits an int once bbtnOkClick
// has multiplied by 60 or 3600.
constexpr int kMaxIntervalMinutes = 366 * 24 * 60;

QString text(int id) { return QString::fromStdString(LoadLangString(static_cast<unsigned>(id))); }

// The blank after each number is needed: bbtnOkClick reads the interval back from the shown text
// by cutting it at the first blank, so "15  " plus the unit text gives 15.
const char* const kDayItems[] = {"1  ", "2  ", "5  ", "10 "};
const char* const kCreatedItems[] = {"1 ", "2 ", "5 ", "10 "};
const char* const kWeekItems[] = {"15  ", "25 ", "35 ", "40 "};
const char* const kMonthItems[] = {"1 ", "2 ", "3 ", "4 "};

void fillIndicator(QComboBox* box, const char* const (&items)[4], int unitId) {
  box->clear();
  for (const char* item : items) box->addItem(QString::fromLatin1(item) + text(unitId));
}

}  // namespace

// The order at the end matters. The texts and lists are filled once the widgets exist, and the
// type text ids are set before buildMonitorTree, whose captions read them through monitorText. A
// non-null knownMonitors supplies the devices without asking the hub.
TReportSettingsForm::TReportSettingsForm(QWidget* owner, PluginContext* ctx,
                                         const std::vector<DataStatDevice>* knownMonitors)
    : vcl::ModalForm(owner), context(ctx) {
  setWindowTitle("Report Settings");
  // The tree is wide enough for a device's name, key and item; a longer text scrolls sideways and
  // shows whole as the tip.
  constexpr int kTreeWidth = 420;
  setFixedSize(kTreeWidth + 478, 485);
  tvMonitor = new QTreeWidget(this);
  tvMonitor->setObjectName("tvMonitor");
  tvMonitor->setGeometry(0, 0, kTreeWidth, 485);
  tvMonitor->setHeaderHidden(true);
  tvMonitor->setIndentation(19);
  tvMonitor->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Long monitor texts scroll sideways instead of being cut.
  tvMonitor->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tvMonitor->header()->setStretchLastSection(false);
  Panel1 = new QWidget(this);
  Panel1->setGeometry(kTreeWidth, 0, 478, 485);
  auto* Panel2 = new QWidget(Panel1);
  Panel2->setGeometry(0, 0, 1, 485);
  Panel2->setStyleSheet("background: palette(highlight)");
  gbReportSettings = new QGroupBox("Report Settings", Panel1);
  gbReportSettings->setObjectName("gbReportSettings");
  gbReportSettings->setGeometry(10, 8, 458, 420);
  QFont small = font();
  small.setPixelSize(12);
  auto label = [&](const char* caption, int top) {
    auto* l = new QLabel(caption, gbReportSettings);
    l->setGeometry(16, top, 118, 20);
    return l;
  };
  lblReportTitle = label("Report Title", 27);
  edtReportTitle = new QLineEdit(gbReportSettings);
  edtReportTitle->setObjectName("edtReportTitle");
  edtReportTitle->setGeometry(135, 23, 275, 24);
  Label1 = new QLabel("*", gbReportSettings);
  Label1->setStyleSheet("color: red");
  Label1->setGeometry(414, 27, 12, 20);
  lblDescription = label("Report Description", 56);
  memoDesc = new QPlainTextEdit(gbReportSettings);
  memoDesc->setObjectName("memoDesc");
  memoDesc->setGeometry(135, 52, 275, 48);
  lblArragement = label("Select Arragement ", 112);
  rbAscend = new QRadioButton("Ascend", gbReportSettings);
  rbAscend->setObjectName("rbAscend");
  rbAscend->setGeometry(135, 108, 120, 24);
  rbAscend->setChecked(true);
  rbDescend = new QRadioButton("Descend", gbReportSettings);
  rbDescend->setObjectName("rbDescend");
  rbDescend->setGeometry(260, 108, 140, 24);
  lblReportType = label("Report Type", 142);
  cbReportType = new QComboBox(gbReportSettings);
  cbReportType->setObjectName("cbReportType");
  cbReportType->setGeometry(135, 138, 275, 24);
  lblStartTime = label("Start Time", 172);
  dtpStartDate = new QDateEdit(gbReportSettings);
  dtpStartDate->setObjectName("dtpStartDate");
  dtpStartDate->setDisplayFormat("yyyy-MM-dd");
  dtpStartDate->setCalendarPopup(true);
  dtpStartDate->setGeometry(135, 168, 120, 24);
  dtpStartTime = new QTimeEdit(gbReportSettings);
  dtpStartTime->setObjectName("dtpStartTime");
  dtpStartTime->setDisplayFormat("HH:mm:ss");
  dtpStartTime->setGeometry(259, 168, 90, 24);
  btnSCurrent = new QPushButton("Current", gbReportSettings);
  btnSCurrent->setObjectName("btnSCurrent");
  btnSCurrent->setGeometry(353, 168, 80, 24);
  lblEndTime = label("End Time", 202);
  dtpEndDate = new QDateEdit(gbReportSettings);
  dtpEndDate->setObjectName("dtpEndDate");
  dtpEndDate->setDisplayFormat("yyyy-MM-dd");
  dtpEndDate->setCalendarPopup(true);
  dtpEndDate->setGeometry(135, 198, 120, 24);
  dtpEndTime = new QTimeEdit(gbReportSettings);
  dtpEndTime->setObjectName("dtpEndTime");
  dtpEndTime->setDisplayFormat("HH:mm:ss");
  dtpEndTime->setGeometry(259, 198, 90, 24);
  btnECurrent = new QPushButton("Current", gbReportSettings);
  btnECurrent->setObjectName("btnECurrent");
  btnECurrent->setGeometry(353, 198, 80, 24);
  lblStaticsInterval = label("Collection Interval", 233);
  cbIndicator = new QComboBox(gbReportSettings);
  cbIndicator->setObjectName("cbIndicator");
  cbIndicator->setGeometry(135, 229, 150, 24);
  // Shares its place with cbIndicator. A custom report shows this field and the unit box, the
  // other types show the list, and cbReportTypeChange swaps them.
  edtTime = new QLineEdit(gbReportSettings);
  edtTime->setObjectName("edtTime");
  edtTime->setGeometry(135, 229, 70, 24);
  // Six digits are enough for the largest interval accepted, 527040 minutes.
  edtTime->setMaxLength(6);
  edtTime->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edtTime));
  cbTimeUnit = new QComboBox(gbReportSettings);
  cbTimeUnit->setObjectName("cbTimeUnit");
  cbTimeUnit->setGeometry(209, 229, 120, 24);
  for (QWidget* w : {static_cast<QWidget*>(edtTime), static_cast<QWidget*>(cbTimeUnit), static_cast<QWidget*>(btnSCurrent),
                     static_cast<QWidget*>(btnECurrent)})
    w->hide();
  // Reaches only widgets that exist by now, so a control added to the group box further down would
  // keep the default font.
  for (QWidget* w : gbReportSettings->findChildren<QWidget*>()) w->setFont(small);
  bbtnOk = new QPushButton("OK", Panel1);
  bbtnOk->setObjectName("bbtnOk");
  bbtnOk->setGeometry(254, 442, 100, 30);
  bbtnOk->setDefault(true);
  bbtnCancel = new QPushButton("Cancel", Panel1);
  bbtnCancel->setObjectName("bbtnCancel");
  bbtnCancel->setGeometry(364, 442, 100, 30);
  // Only Cancel is bound to a modal result. OK runs bbtnOkClick, which leaves the dialog open, so
  // a refused entry can be corrected or another report run.
  BindButton(bbtnCancel, vcl::mrCancel);

  connect(bbtnOk, &QPushButton::clicked, this, [this] { bbtnOkClick(); });
  connect(btnSCurrent, &QPushButton::clicked, this, [this] { btnSCurrentClick(); });
  connect(btnECurrent, &QPushButton::clicked, this, [this] { btnECurrentClick(); });
  // The activated signal comes only from a choice by the user, so setCurrentIndex in
  // InitGUILanguageResource does not run the handler, and that method has to set up the first
  // layout itself.
  connect(cbReportType, qOverload<int>(&QComboBox::activated), this, [this] { cbReportTypeChange(); });
  // The signal arrives after the node has its new check state, whether mouse or keyboard changed
  // it, so the handler reads the state the user has just chosen.
  connect(tvMonitor, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* node, int) { tvMonitorMouseDown(node); });

  InitGUILanguageResource();
  initItemTypeTextIds();
  buildMonitorTree(knownMonitors);
  initDefaultPeriod();
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
}

TReportSettingsForm::~TReportSettingsForm() = default;

void TReportSettingsForm::InitGUILanguageResource() {
  // The lists are filled whatever the library: without one the built-in English texts serve, so
  // the dialog stays usable.
  if (LangLibraryLoaded()) {
    setWindowTitle(text(56001));
    gbReportSettings->setTitle(text(56003));
    lblReportTitle->setText(text(56004));
    lblDescription->setText(text(56005));
    lblArragement->setText(text(56007));
    rbAscend->setText(text(56008));
    rbDescend->setText(text(56009));
    lblReportType->setText(text(56010));
    lblStartTime->setText(text(56031));
    lblEndTime->setText(text(56032));
    btnSCurrent->setText(text(38122));
    btnECurrent->setText(text(38122));
    lblStaticsInterval->setText(text(56011));
  }
  // The position in this list is the report type: currentIndex is compared with the kReport
  // constants and passed to currentReportPeriod, so the order must match them.
  for (int id : {56014, 56015, 56016, 56029}) cbReportType->addItem(text(id));
  cbReportType->setCurrentIndex(0);
  fillIndicator(cbIndicator, kCreatedItems, 56033);
  cbIndicator->setCurrentIndex(0);
  // Minutes must stay at index 0 and hours at index 1, because bbtnOkClick picks the factor 60 or
  // 3600 by this index.
  cbTimeUnit->addItem(text(56033));
  cbTimeUnit->addItem(text(56034));
  cbTimeUnit->setCurrentIndex(0);
  for (QWidget* w : {static_cast<QWidget*>(dtpStartDate), static_cast<QWidget*>(dtpStartTime),
                     static_cast<QWidget*>(lblStartTime), static_cast<QWidget*>(dtpEndDate),
                     static_cast<QWidget*>(dtpEndTime), static_cast<QWidget*>(lblEndTime)})
    w->hide();
  // The same positions cbReportTypeChange uses for types other than custom, where the interval
  // moves up into the place of the hidden period rows.
  lblStaticsInterval->move(16, 174);
  cbIndicator->move(135, 168);
  if (LangLibraryLoaded()) {
    bbtnOk->setText(text(56012));
    bbtnCancel->setText(text(56013));
  }
}

// Gives the 14 item types the text ids 55104 to 55117, so type 3 gets 55107. monitorText checks
// its index against the same 14.
void TReportSettingsForm::initItemTypeTextIds() {
  for (int i = 0; i < 14; ++i) itemTypeTextIds[i] = 55104 + i;
}

int TReportSettingsForm::readPortCount(int itemType, const std::string& productClass) {
  return portCountOf(itemFilePath, itemType, productClass);
}

// Fills the tree with a root, one node per monitor and one child per port. When the device list
// cannot be read, only the root remains, so nothing can be ticked and OK stops at its check for no
// monitor.
void TReportSettingsForm::buildMonitorTree(const std::vector<DataStatDevice>* knownMonitors) {
  // Setting check states emits itemChanged, which is already connected. Without the blocker
  // tvMonitorMouseDown would run on a half-built tree.
  const QSignalBlocker quiet(tvMonitor);
  auto* root = new QTreeWidgetItem(tvMonitor, {text(56002)});
  setNodeChecked(root, false);
  int result = 1;
  if (knownMonitors) {
    allMonitors = *knownMonitors;
  } else {
    const std::string host = context ? context->hubHost : std::string();
    const int port = context ? context->hubPort : 0;
    std::vector<DataStatDevice> read;
    // The lambda fills read by reference, so the list is moved into allMonitors only after the
    // call has returned.
    result = qarv::plugin::CallOffGuiThread([&] { return queryAllDataStatDeviceRequest(host, port, read); });
    allMonitors = std::move(read);
  }
  if (result != 1) {
    warn(55029);
    return;
  }
  bool itemFileMissing = false;
  // Taken by value because portIndex is changed below: each port node stores its own copy of the
  // device, differing in that index.
  for (DataStatDevice m : allMonitors) {
    // Several CPEs may share one address behind a NAT: the device names the monitor, and the
    // whole text with the address shows as the tip however narrow the tree is.
    const QString caption = monitorText(m);
    auto* node = new QTreeWidgetItem(root, {caption});
    node->setToolTip(0, vcl::PlainToolTip(caption + "\n" + QString::fromStdString(m.ipAddress)));
    setNodeChecked(node, false);
    // A monitor without ports is itself the entry in nodeMonitors. For one with ports only the
    // port nodes are entered, and collectCheckedMonitors relies on this.
    if (!toolbelt::monitorHasPorts(m.itemType)) {
      m.portIndex = toolbelt::kPortlessIndex;
      nodeMonitors[node] = m;
      continue;
    }
    // After one failed read the item file is not tried again. Later monitors with ports stay
    // without port nodes, those without ports are still entered, and a single warning follows the
    // loop.
    const int ports = itemFileMissing ? -1 : readPortCount(m.itemType, m.productClass);
    if (ports < 0) {
      itemFileMissing = true;
      continue;
    }
    // Port indexes start at 1, and the caption and the stored portIndex use the same number. A
    // count of 0 adds no port nodes.
    for (int i = 1; i <= ports; ++i) {
      auto* port = new QTreeWidgetItem(node, {QString("Port%1").arg(i)});
      port->setToolTip(0, vcl::PlainToolTip(caption + " " + port->text(0)));
      setNodeChecked(port, false);
      m.portIndex = i;
      nodeMonitors[port] = m;
    }
  }
  root->setExpanded(true);
  if (itemFileMissing) warn(55141);
}

// Partially checked counts as checked. Only the root is put in that state, by showRootState.
bool TReportSettingsForm::isNodeChecked(QTreeWidgetItem* node) const { return node->checkState(0) != Qt::Unchecked; }

void TReportSettingsForm::setNodeChecked(QTreeWidgetItem* node, bool checked) {
  node->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

// Carries one change of a check box through the tree. The depth, counted in parents, tells the
// root (0), a monitor (1) and a port (2) apart.
void TReportSettingsForm::tvMonitorMouseDown(QTreeWidgetItem* node) {
  if (!node) return;
  // The changes made below would otherwise emit itemChanged and enter this handler again.
  const QSignalBlocker quiet(tvMonitor);
  int level = 0;
  for (QTreeWidgetItem* p = node->parent(); p; p = p->parent()) ++level;
  QTreeWidgetItem* root = tvMonitor->topLevelItem(0);
  if (level == 0) {
    // The root ticks the monitors not yet ticked, in order, up to the most a report takes; when no
    // more may be ticked it unticks them all. Never beyond the limit, which OK would refuse.
    const bool more = countCheckedMonitors() < std::min(kMaxMonitors, node->childCount());
    int ticked = countCheckedMonitors();
    for (int i = 0; i < node->childCount(); ++i) {
      QTreeWidgetItem* monitor = node->child(i);
      // Skipping a ticked monitor also keeps the user's own choice among its ports.
      if (more && (isNodeChecked(monitor) || ticked >= kMaxMonitors)) continue;
      if (more) ++ticked;
      setNodeChecked(monitor, more);
      for (int k = 0; k < monitor->childCount(); ++k) setNodeChecked(monitor->child(k), more);
    }
  } else if (isNodeChecked(node)) {
    if (level == 1) {
      for (int i = 0; i < node->childCount(); ++i) setNodeChecked(node->child(i), true);
    } else if (level == 2) {
      // collectCheckedMonitors passes over unticked monitors, so a ticked port counts only if its
      // monitor is ticked too.
      setNodeChecked(node->parent(), true);
    }
  } else if (level == 1) {
    for (int i = 0; i < node->childCount(); ++i) setNodeChecked(node->child(i), false);
  }
  // Also overwrites the state the click itself gave the root, which may not match what could be
  // ticked.
  showRootState(root);
}

void TReportSettingsForm::showRootState(QTreeWidgetItem* root) {
  // The root holds no monitor: it shows whether none, some or all below it are ticked.
  if (!root) return;
  const QSignalBlocker quiet(tvMonitor);
  const int ticked = countCheckedMonitors();
  // Zero is tested first, so a root without children shows as unticked although 0 equals its child
  // count.
  root->setCheckState(0, ticked == 0                    ? Qt::Unchecked
                         : ticked == root->childCount() ? Qt::Checked
                                                        : Qt::PartiallyChecked);
}

// Looks only at the nodes directly below the root, so a monitor counts once however many of its
// ports are ticked.
int TReportSettingsForm::countCheckedMonitors() const {
  QTreeWidgetItem* root = tvMonitor->topLevelItem(0);
  int n = 0;
  for (int i = 0; root && i < root->childCount(); ++i)
    if (isNodeChecked(root->child(i))) ++n;
  return n;
}

// Appends in tree order and does not empty the list itself; bbtnOkClick calls clearRun beforehand.
// A node without an entry in nodeMonitors adds nothing.
void TReportSettingsForm::collectCheckedMonitors() {
  QTreeWidgetItem* root = tvMonitor->topLevelItem(0);
  for (int i = 0; root && i < root->childCount(); ++i) {
    QTreeWidgetItem* monitor = root->child(i);
    if (!isNodeChecked(monitor)) continue;
    auto take = [&](QTreeWidgetItem* node) {
      auto it = nodeMonitors.find(node);
      if (it != nodeMonitors.end()) selectedMonitors.push_back(it->second);
    };
    if (monitor->childCount() == 0) take(monitor);
    for (int k = 0; k < monitor->childCount(); ++k)
      if (isNodeChecked(monitor->child(k))) take(monitor->child(k));
  }
}

// Presets the custom period from the first of the current month at midnight up to now: on 17 May
// at 14:30 it runs from 1 May 00:00:00 to 17 May 14:30.
void TReportSettingsForm::initDefaultPeriod() {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(clock());
  dtpStartDate->setDate(QDate(now.date().year(), now.date().month(), 1));
  dtpStartTime->setTime(QTime(0, 0, 0));
  dtpEndDate->setDate(now.date());
  dtpEndTime->setTime(now.time());
}

// Refills the interval list and rearranges the rows for the chosen type. Picking the current type
// again also ends here and sets the interval back to the first entry.
void TReportSettingsForm::cbReportTypeChange() {
  const int type = cbReportType->currentIndex();
  if (type == kReportToday) fillIndicator(cbIndicator, kDayItems, 56033);
  if (type == kReportWeek) fillIndicator(cbIndicator, kWeekItems, 56033);
  if (type == kReportMonth) fillIndicator(cbIndicator, kMonthItems, 56034);
  if (type == kReportCustom) cbIndicator->clear();
  const bool custom = type == kReportCustom;
  for (QWidget* w : {static_cast<QWidget*>(lblStartTime), static_cast<QWidget*>(dtpStartDate),
                     static_cast<QWidget*>(dtpStartTime), static_cast<QWidget*>(btnSCurrent),
                     static_cast<QWidget*>(lblEndTime), static_cast<QWidget*>(dtpEndDate),
                     static_cast<QWidget*>(dtpEndTime), static_cast<QWidget*>(btnECurrent)})
    w->setVisible(custom);
  lblStaticsInterval->move(16, custom ? 232 : 174);
  cbIndicator->move(135, custom ? 229 : 168);
  cbIndicator->setVisible(!custom);
  edtTime->setVisible(custom);
  cbTimeUnit->setVisible(custom);
  if (cbIndicator->count() > 0) cbIndicator->setCurrentIndex(0);
}

void TReportSettingsForm::btnSCurrentClick() {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(clock());
  dtpStartDate->setDate(now.date());
  dtpStartTime->setTime(now.time());
}

void TReportSettingsForm::btnECurrentClick() {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(clock());
  dtpEndDate->setDate(now.date());
  dtpEndTime->setTime(now.time());
}

void TReportSettingsForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, 59040); }

QDateTime TReportSettingsForm::customStart() const { return QDateTime(dtpStartDate->date(), dtpStartTime->time()); }
QDateTime TReportSettingsForm::customEnd() const { return QDateTime(dtpEndDate->date(), dtpEndTime->time()); }

// Fixes startTime and endTime for the run. A custom period comes from the four date and time
// fields, the other types derive theirs from the clock at this moment.
void TReportSettingsForm::computeReportPeriod() {
  const int type = cbReportType->currentIndex();
  if (type == kReportCustom) {
    startTime = DateTimeToTime(customStart());
    endTime = DateTimeToTime(customEnd());
  } else {
    currentReportPeriod(type, clock(), startTime, endTime);
  }
}

void TReportSettingsForm::warn(int textId) { warnText(text(textId)); }

void TReportSettingsForm::warnText(const QString& message) {
  vcl::MessageBox(this, message, text(1), vcl::MB_OK | vcl::MB_ICONWARNING);
}

// Queries the selected ports on a worker thread while this thread keeps the progress dialog alive.
// Returns false after a cancel, leaving the form's own data as it was. On true, failures holds the
// number of failed queries, and the report may still be usable.
bool TReportSettingsForm::fetchAndAggregate(int sampleTime, int& failures) {
  struct Job {
    ReportRunData data;
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
  };
  // Shared by this method and the worker, so whichever ends last frees it. The worker captures no
  // pointer to the form, which may be gone before a cancelled query ends.
  auto job = std::make_shared<Job>();
  // On success the whole ReportRunData of the form is replaced by the job's. What the report needs
  // from the form must therefore be copied in here, or it would be lost in the move.
  job->data.selectedMonitors = selectedMonitors;
  job->data.startTime = startTime;
  job->data.endTime = endTime;
  job->data.sortOrder = sortOrder;
  const std::string host = context ? context->hubHost : std::string();
  const int port = context ? context->hubPort : 0;
  std::thread worker([job, host, port, sampleTime] {
    ReportRunData& d = job->data;
    const size_t count = d.selectedMonitors.size();
    // A few queries at a time: the module's time per query, not the wire, sets the pace. Each
    // result keeps its place, so the report follows the tree's order.
    std::vector<std::vector<DataStatResult>> results(count);
    // A char for each query, not vector<bool>: that one packs neighbours into shared bits, and the
    // fetchers write neighbouring entries at the same time.
    std::vector<char> unread(count, 0);
    // Hands out each index once, so only one thread writes results[i] and unread[i], and neither
    // needs a lock.
    std::atomic<size_t> next{0};
    auto fetch = [&] {
      for (size_t i = next++; i < count && !job->stop; i = next++) {
        const DataStatDevice& m = d.selectedMonitors[i];
        const int r = queryPortDataResultRequest(host, port, m.itemType, m.deviceId, m.portIndex, d.startTime,
                                                 d.endTime, sampleTime, results[i], &job->stop);
        // A query that ends badly after a cancel is not counted or logged as a failure.
        if (r == kPortSamplesFailed && !job->stop) {
          ++job->failed;
          unread[i] = 1;
          qarv_log(3, 0, "report", "Samples of item %d, device %d, port %d could not be read", m.itemType,
                   m.deviceId, m.portIndex);
        }
        // Failed queries count as done too, so the progress still reaches the total.
        ++job->done;
      }
    };
    std::vector<std::thread> fetchers;
    // Starts at 1 because this thread fetches as well: six ports give three extra threads, two
    // ports give one, and a single port gives none.
    for (size_t t = 1; t < std::min<size_t>(kParallelQueries, count); ++t) fetchers.emplace_back(fetch);
    fetch();
    // The fetchers use this lambda's locals by reference, and the sorting below reads their
    // results, so all must have ended first.
    for (std::thread& t : fetchers) t.join();
    for (size_t i = 0; i < count && !job->stop; ++i) {
      if (results[i].empty()) {
        // The index refers to selectedMonitors, where leftOutText looks up the device again.
        d.leftOut.push_back({i, unread[i] ? LeftOutReason::NotRead : LeftOutReason::NoSamples});
        continue;
      }
      switch (reportKindOf(d.selectedMonitors[i].itemType)) {
        case ReportKind::Utilization:
          d.utilizationSamples.push_back(std::move(results[i]));
          // Runs parallel to utilizationSamples: entry n names the monitor that sample list n came
          // from. Flow keeps the same pairing, so the two pushes belong together.
          d.utilizationMonitors.push_back(i);
          break;
        case ReportKind::PortStatus: d.portStatusSamples.push_back(std::move(results[i])); break;
        case ReportKind::Flow:
          d.flowSamples.push_back(std::move(results[i]));
          d.flowMonitors.push_back(i);
          break;
      }
    }
    if (!job->stop) d.aggregateSamples();
    // Must come last: the waiting loop takes it as the sign that the data is complete.
    job->finished = true;
  });
  const int total = static_cast<int>(selectedMonitors.size());
  QProgressDialog progress(this);
  progress.setWindowTitle(text(1));
  progress.setCancelButtonText(text(56013));
  // The extra step stands for the aggregation. With five ports the bar runs to 6 and rests at 5
  // while the samples are aggregated.
  progress.setRange(0, total + 1);
  progress.setMinimumDuration(0);
  progress.setWindowModality(Qt::WindowModal);
  progress.setAutoReset(false);
  progress.setAutoClose(false);
  progress.setMinimumWidth(360);
  progress.show();
  // At least one pass, so a Cancel pressed at once is seen even when the worker is done already.
  do {
    const int done = job->done;
    // With two of five queries done the label gets 3 and 5. Once all are done it changes to the
    // text for the last step.
    progress.setLabelText(QString::fromStdString(
        done < total ? LoadLangFormat(56040, "%d%d", done + 1, total) : LoadLangString(56041)));
    progress.setValue(done);
    if (runProgress) runProgress(progress);
    if (progress.wasCanceled()) job->stop = true;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Together with the 20 ms limit on event handling, this keeps the dialog responsive without
    // spinning.
    if (!job->finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (!job->finished && !job->stop);
  // Catches a Cancel handled in the last processEvents call, after the test inside the loop.
  if (progress.wasCanceled()) job->stop = true;
  if (job->stop) {
    // Cancel answers at once: a query still waiting for the hub (up to 10 s) ends on the worker,
    // which owns all it uses and drops its result.
    worker.detach();
    return false;
  }
  // The worker has set finished and is about to return, so this hardly waits. After it nothing
  // else touches the job, and its data can be moved out.
  worker.join();
  failures = job->failed;
  ReportRunData& mine = *this;
  mine = std::move(job->data);
  return true;
}

// Validates, collects, fetches and shows the report, in that order. Each failed check warns and
// returns, leaving the dialog open with the entries as they are.
void TReportSettingsForm::bbtnOkClick() {
  const QString title = edtReportTitle->text();
  // Drops what an earlier OK collected before anything is checked, since collectCheckedMonitors
  // only appends.
  clearRun();
  if (title.isEmpty()) return warn(56019);
  if (codePageBytes(title) > kMaxTitleBytes) return warn(56018);
  QString description = memoDesc->toPlainText();
  // Done before counting, so a line break costs two bytes: three lines of 32 single-byte
  // characters make 96 + 4 = 100 and just pass. The report gets the text in this form.
  description.replace("\n", "\r\n");
  if (codePageBytes(description) > kMaxDescriptionBytes) return warn(56021);
  const int checked = countCheckedMonitors();
  if (checked == 0) return warn(56117);
  if (checked > kMaxMonitors) return warn(56026);
  sortOrder = rbAscend->isChecked() ? 0 : 1;
  collectCheckedMonitors();
  const int type = cbReportType->currentIndex();
  if (type == kReportCustom) {
    const QDateTime start = customStart(), end = customEnd();
    const QDateTime now = QDateTime::fromSecsSinceEpoch(clock());
    if (start > now || end > now) return warn(38138);
    if (start > end) return warn(38139);
    const int startYear = start.date().year(), startMonth = start.date().month();
    const int nowYear = now.date().year(), nowMonth = now.date().month();
    // A start in an earlier year must lie in the previous year and in a later month than the
    // current one. In March 2024, April 2023 passes, while March 2023 and December 2022 are
    // refused.
    if (startYear != nowYear && (nowMonth >= startMonth || nowYear - startYear >= 2)) return warn(56035);
  }
  // Has to precede the interval check, which measures the period by startTime and endTime.
  computeReportPeriod();
  int sampleTime = 0;
  if (type == kReportCustom) {
    // Up to a year in either unit: a pasted "-5" or a count of hours beyond an int never gets here.
    const bool minutes = cbTimeUnit->currentIndex() == 0;
    if (checkWholeEditRange(0, minutes ? kMaxIntervalMinutes : kMaxIntervalMinutes / 60, edtTime)) return;
    sampleTime = edtTime->text().toInt() * (minutes ? 60 : 3600);
    int number = 0, unitId = 0;
    // The smallest interval allowed depends on the length of the period; number and unitId carry
    // it to the warning in readable form.
    const int least = leastSampleTime(static_cast<long long>(endTime) - startTime, number, unitId);
    if (sampleTime < least)
      return warnText(QString::fromStdString(LoadLangFormat(56036, "%d%s", number, LoadLangString(unitId).c_str())));
  } else {
    const std::string item = cbIndicator->currentText().toStdString();
    const size_t blank = item.find(' ');
    // "15  " plus the unit text gives 15 and so 900 seconds. For a month the list is in hours, so
    // "2 " gives 7200.
    sampleTime = telemetry::leadingInt(blank == std::string::npos ? std::string() : item.substr(0, blank));
    sampleTime *= type == kReportMonth ? 3600 : 60;
  }
  int failures = 0;
  if (!fetchAndAggregate(sampleTime, failures)) return;
  if (skippedSamples > 0)
    qarv_log(4, 0, "report", "%d samples were no number and are left out of the report", skippedSamples);
  // Never a monitor left out without a word: which ones, and why.
  if (noResult()) return warnText(text(failures > 0 ? 56042 : 56028) + leftOutText());
  // Some monitors still have data, so this only informs, and the report opens afterwards.
  if (!leftOut.empty()) warnText(text(56046) + leftOutText());
  // The report window lives only for this call. If its constructor throws, the assignment does not
  // happen and the pointer keeps its earlier value, which both paths here leave null, so the
  // delete in the handler does nothing.
  try {
    StaticsReportForm = new TStaticsReportForm(this, *this, title.toStdString(), description.toStdString(), context);
    if (reportShown) reportShown(*StaticsReportForm);
    StaticsReportForm->ShowModal();
    delete StaticsReportForm;
    StaticsReportForm = nullptr;
  } catch (const std::exception& e) {
    delete StaticsReportForm;
    StaticsReportForm = nullptr;
    warnText(QString::fromStdString(LoadLangFormat(56044, "%s", e.what())));
  }
}

// An item type outside 0 to 13 has no text id and shows as "?", which also keeps the array index
// in range.
QString TReportSettingsForm::monitorText(const DataStatDevice& m) const {
  const std::string typeName = m.itemType >= 0 && m.itemType < 14
                                   ? LoadLangString(static_cast<unsigned>(itemTypeTextIds[m.itemType]))
                                   : std::string("?");
  return QString::fromStdString(monitorDeviceText(m) + " " + typeName);
}

// Builds one line per monitor left out, with its reason, or an empty string when there is none.
// The extra line break in front sets the list apart from the warning it is appended to.
QString TReportSettingsForm::leftOutText() const {
  QString lines;
  for (const LeftOutMonitor& l : leftOut) {
    if (l.monitor >= selectedMonitors.size()) continue;
    const int reason = l.reason == LeftOutReason::NoSamples ? 56047
                       : l.reason == LeftOutReason::NotRead ? 56048
                       : l.reason == LeftOutReason::NoRate  ? 56049
                                                            : 56050;
    const DataStatDevice& m = selectedMonitors[l.monitor];
    lines += "\n" + monitorText(m);
    // Utilization items are listed without a port; for the other kinds the port is needed to tell
    // entries of one device apart.
    if (reportKindOf(m.itemType) != ReportKind::Utilization) lines += QString(" Port%1").arg(m.portIndex);
    lines += ": " + text(reason);
  }
  return lines.isEmpty() ? lines : "\n" + lines;
}

// Blocks until the dialog is closed. Exceptions end here as a log entry and a message box and do
// not reach the caller.
void OpenReportSettings(PluginContext& context, QWidget* owner) {
  try {
    ReportSettingsForm = new TReportSettingsForm(owner, &context);
    ReportSettingsForm->ShowModal();
  } catch (const std::exception& e) {
    qarv_log(3, 0, "report", "The report settings failed: %s", e.what());
    vcl::MessageBox(owner, QString::fromStdString(LoadLangFormat(56045, "%s", e.what())), text(1),
                    vcl::MB_OK | vcl::MB_ICONERROR);
  } catch (...) {
    qarv_log(3, 0, "report", "The report settings failed");
    vcl::MessageBox(owner, QString::fromStdString(LoadLangFormat(56045, "%s", "?")), text(1),
                    vcl::MB_OK | vcl::MB_ICONERROR);
  }
  // Reached on the normal path and after both handlers, so the form is freed once in each case.
  delete ReportSettingsForm;
  ReportSettingsForm = nullptr;
}
