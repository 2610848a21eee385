/*
 * Runs one of three device searches and moves the matching rows to the front of the shared device
 * list. The check boxes work as a switch: ticking one main box unticks the other two and enables
 * its own fields. OK runs the ticked search, which checks its input and then goes through pass,
 * where the devices lock is taken and the rows are reordered. The form closes with mrOk only if at
 * least one row matched; otherwise it stays open for another try.
 */
#include "client/devices/Advancesearchfrm.h"

#include <QDateTime>
#include <QTreeWidgetItem>
#include <algorithm>
#include <ctime>
#include <mutex>

#include "plugins/host/plugin_context.h"
#include "client/devices/device_cache.h"
#include "client/devices/device_search.h"
#include "client/devices/form_support.h"

using devices::Box;
using devices::Caption;
using devices::Text;

TAdvanceSearchForm* AdvanceSearchForm = nullptr;

namespace {

// Returns the widget, so creating, placing and storing it fit in one statement. Coordinates are
// relative to the widget's parent.
template <class W>
W* place(W* w, int x, int y, int width, int height) {
  w->setGeometry(x, y, width, height);
  return w;
}

}  // namespace

// The context is kept by reference and must outlive the form.
TAdvanceSearchForm::TAdvanceSearchForm(QWidget* owner, PluginContext& context)
    : vcl::ModalForm(owner), context_(context) {
  setObjectName("AdvanceSearchForm");
  setWindowTitle("Advance Search");
  setFixedSize(443, 495);
  const QString green = "QCheckBox { color: green; }";

  GroupBox1 = place(new QGroupBox(this), 16, 16, 411, 64);
  cbSearchRecord = place(new QComboBox(GroupBox1), 16, 28, 379, 24);
  // The parent is the form, not GroupBox1: Qt disables children along with their parent, and the
  // box could then never be ticked to enable the group. The other check boxes likewise sit outside
  // the group they switch.
  cbRecord = place(new QCheckBox("Recent Search Record", this), 26, 8, 250, 20);

  GroupBox4 = place(new QGroupBox(this), 16, 96, 411, 64);
  edtName = place(new QLineEdit(GroupBox4), 16, 28, 379, 24);
  cbName = place(new QCheckBox("Search by name", this), 26, 88, 250, 20);

  GroupBox2 = place(new QGroupBox(this), 16, 176, 411, 268);
  cbOther = place(new QCheckBox("Other", this), 26, 168, 250, 20);
  lblDomain = place(new QLabel("Include Lower Domain:", GroupBox2), 16, 30, 170, 20);
  combContain = place(new QComboBox(GroupBox2), 190, 28, 205, 24);
  combContain->addItems({"Yes", "No"});
  // Adding items to an empty combo box selects the first one. Index -1 undoes that, so
  // searchByOther can tell that nothing has been chosen.
  combContain->setCurrentIndex(-1);
  lblInformation = place(new QLabel("Domain Information:", GroupBox2), 16, 62, 170, 20);
  combDomain = place(new QComboBox(GroupBox2), 190, 60, 205, 24);
  lblIdentifier = place(new QLabel("Terminal Unique Identifier:", GroupBox2), 16, 94, 170, 20);
  edtIdentifier = place(new QLineEdit(GroupBox2), 190, 92, 205, 24);

  GroupBox3 = place(new QGroupBox(GroupBox2), 8, 136, 395, 120);
  cbOnlineTime = place(new QCheckBox("Online Time Filter", GroupBox2), 18, 128, 250, 20);
  lblFirstTime = place(new QLabel("First Online Time:", GroupBox3), 8, 22, 300, 18);
  lblLastTime = place(new QLabel("Last Update Time:", GroupBox3), 8, 70, 300, 18);
  auto dateEdit = [this](int x, int y) {
    auto* d = place(new QDateEdit(GroupBox3), x, y, 96, 22);
    d->setDisplayFormat("yyyy-MM-dd");
    return d;
  };
  auto timeEdit = [this](int x, int y) {
    auto* t = place(new QTimeEdit(GroupBox3), x, y, 78, 22);
    t->setDisplayFormat("HH:mm:ss");
    return t;
  };
  dtpFirstDateStart = dateEdit(8, 42);
  dtpFirstTimeStart = timeEdit(106, 42);
  place(new QLabel("-", GroupBox3), 190, 44, 10, 18);
  dtpFirstDateEnd = dateEdit(204, 42);
  dtpFirstTimeEnd = timeEdit(302, 42);
  dtpLastDateStart = dateEdit(8, 90);
  dtpLastTimeStart = timeEdit(106, 90);
  place(new QLabel("-", GroupBox3), 190, 92, 10, 18);
  dtpLastDateEnd = dateEdit(204, 90);
  dtpLastTimeEnd = timeEdit(302, 90);

  btnReset = place(new QPushButton("Reset", this), 187, 456, 75, 25);
  btnOK = place(new QPushButton("OK", this), 270, 456, 75, 25);
  btnCancel = place(new QPushButton("Cancel", this), 352, 456, 75, 25);
  for (QCheckBox* box : {cbRecord, cbName, cbOther, cbOnlineTime}) {
    box->setStyleSheet(green);
    // The check boxes overlap the top edges of the group boxes and have to lie above them.
    box->raise();
  }

  // Without a language library the English title set above stays.
  if (LangLibraryLoaded()) setWindowTitle(Text(31402));
  Caption(cbRecord, 31403);
  Caption(lblDomain, 31404);
  Caption(lblInformation, 31405);
  Caption(lblIdentifier, 31406);
  Caption(cbOnlineTime, 31407);
  Caption(lblFirstTime, 31408);
  Caption(lblLastTime, 31409);
  Caption(btnReset, 31410);
  Caption(btnOK, 31411);
  Caption(btnCancel, 31412);
  Caption(cbName, 31413);
  Caption(cbOther, 31414);

  for (QGroupBox* g : {GroupBox1, GroupBox2, GroupBox3, GroupBox4}) g->setEnabled(false);
  presetPickers();
  // Group names ordered by id, so the operator sees a fixed order.
  std::vector<std::pair<int, std::string>> groups;
  for (const auto& [node, group] : context.groupsByNode) groups.emplace_back(group.id, group.name);
  std::sort(groups.begin(), groups.end());
  for (const auto& [id, name] : groups) combDomain->addItem(QString::fromStdString(name));
  combDomain->setCurrentIndex(-1);

  // The signal toggled also fires when code changes the tick. Ticking cbName while cbRecord is
  // ticked therefore runs cbRecordClick as well, which empties the history and disables its group.
  // The untick branches change no other check box, so the handlers do not call each other in
  // circles.
  connect(cbRecord, &QCheckBox::toggled, this, [this] { cbRecordClick(); });
  connect(cbName, &QCheckBox::toggled, this, [this] { cbNameClick(); });
  connect(cbOther, &QCheckBox::toggled, this, [this] { cbOtherClick(); });
  connect(cbOnlineTime, &QCheckBox::toggled, this, [this](bool on) { GroupBox3->setEnabled(on); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
  BindButton(btnCancel, vcl::mrCancel);
  if (owner) move(owner->geometry().center() - rect().center());
}

// Sets both ranges to the current month so far: on 17 May they run from 1 May, just after
// midnight, to 17 May at the present time.
void TAdvanceSearchForm::presetPickers() {
  const QDate today = QDate::currentDate();
  const QDate first(today.year(), today.month(), 1);
  const QTime now = QTime::currentTime();
  for (QDateEdit* d : {dtpFirstDateStart, dtpLastDateStart}) d->setDate(first);
  for (QDateEdit* d : {dtpFirstDateEnd, dtpLastDateEnd}) d->setDate(today);
  // The extra millisecond does not reach the search, as dateTimeToSeconds takes whole seconds
  // only.
  for (QTimeEdit* t : {dtpFirstTimeStart, dtpLastTimeStart}) t->setTime(QTime(0, 0, 0, 1));
  for (QTimeEdit* t : {dtpFirstTimeEnd, dtpLastTimeEnd}) t->setTime(now);
}

void TAdvanceSearchForm::cbRecordClick() {
  if (cbRecord->isChecked()) {
    // The history is read again at each tick; the untick branch empties the list, or the next tick
    // would add every entry a second time.
    loadSearchHistory();
    GroupBox1->setEnabled(true);
    GroupBox2->setEnabled(false);
    GroupBox4->setEnabled(false);
    cbName->setChecked(false);
    cbOther->setChecked(false);
    // This filter belongs to the group of cbOther, so it is switched off along with it.
    cbOnlineTime->setChecked(false);
  } else {
    cbSearchRecord->clear();
    GroupBox1->setEnabled(false);
  }
}

void TAdvanceSearchForm::cbNameClick() {
  if (cbName->isChecked()) {
    GroupBox1->setEnabled(false);
    GroupBox2->setEnabled(false);
    GroupBox4->setEnabled(true);
    cbRecord->setChecked(false);
    cbOther->setChecked(false);
  } else {
    GroupBox4->setEnabled(false);
  }
}

void TAdvanceSearchForm::cbOtherClick() {
  if (cbOther->isChecked()) {
    GroupBox1->setEnabled(false);
    GroupBox4->setEnabled(false);
    GroupBox2->setEnabled(true);
    cbRecord->setChecked(false);
    cbName->setChecked(false);
  } else {
    GroupBox2->setEnabled(false);
  }
}

void TAdvanceSearchForm::loadSearchHistory() {
  for (const std::string& text : LoadSearchHistory()) cbSearchRecord->addItem(QString::fromStdString(text));
  // No entry is preselected; OK then sees an empty text, which searchByKey refuses.
  cbSearchRecord->setCurrentIndex(-1);
}

void TAdvanceSearchForm::btnOKClick() {
  // Group ids left from an earlier search by group would otherwise narrow a search by record or
  // name too, because pass applies them to every search.
  domainGroupIds.clear();
  bool found = false;
  if (cbRecord->isChecked())
    found = searchByRecord();
  else if (cbName->isChecked())
    found = searchByName();
  else if (cbOther->isChecked())
    found = searchByOther();
  if (found) SetModalResult(vcl::mrOk);
}

void TAdvanceSearchForm::btnResetClick() {
  // In record mode only the chosen entry is dropped; the loaded history stays in the list.
  if (cbRecord->isChecked()) {
    cbSearchRecord->setCurrentIndex(-1);
    return;
  }
  combContain->setCurrentIndex(-1);
  combDomain->setCurrentIndex(-1);
  edtIdentifier->clear();
  if (cbOnlineTime->isChecked()) {
    presetPickers();
    GroupBox3->setEnabled(true);
  }
}

// Returns whether any row was taken, and tells the operator if none was. The test runs with the
// devices lock held, so it must not wait for the operator or for other work that needs the lock.
bool TAdvanceSearchForm::pass(const std::function<bool(const DeviceData&)>& test) {
  int taken = 0;
  {
    std::lock_guard lock(context_.DevicesLock());
    taken = MoveMatchesToFront(GDeviceDeque::instance()->rows, [&](const DeviceData& d) {
      if (!test(d)) return false;
      // An empty id list means no restriction by group.
      return domainGroupIds.empty() ||
             std::find(domainGroupIds.begin(), domainGroupIds.end(), d.groupId) != domainGroupIds.end();
    });
  }
  // The lock is released by now, so other threads can reach the devices while the message box
  // waits for an answer.
  if (taken == 0) {
    Box(this, 30106, vcl::MB_ICONINFORMATION);
    return false;
  }
  return true;
}

bool TAdvanceSearchForm::searchByKey(const QString& text) {
  if (text.isEmpty()) {
    Box(this, 30105, vcl::MB_ICONINFORMATION);
    return false;
  }
  // Parsed once, before the lock is taken, and reused for each row.
  const SearchPattern pattern = SearchPattern::parse(text.toStdString());
  return pass([&](const DeviceData& d) { return pattern.matches(MakeDeviceKey(d)); });
}

bool TAdvanceSearchForm::searchByRecord() { return searchByKey(cbSearchRecord->currentText()); }

bool TAdvanceSearchForm::searchByName() {
  const std::string name = edtName->text().toStdString();
  if (name.empty()) {
    Box(this, 30105, vcl::MB_ICONINFORMATION);
    return false;
  }
  // A prefix test that respects case: "CP" takes "CPE-1" but not "cpe-1". A device name shorter
  // than the text cannot match.
  return pass([&](const DeviceData& d) { return d.deviceName.compare(0, name.size(), name) == 0; });
}

// Reads date and time as local time and returns seconds since 1970, to compare with the device's
// own time fields.
int TAdvanceSearchForm::dateTimeToSeconds(const QDate& date, const QTime& time) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
  t.tm_year = date.year() - 1900;
  t.tm_mon = date.month() - 1;
  t.tm_mday = date.day();
  t.tm_hour = time.hour();
  t.tm_min = time.minute();
  t.tm_sec = time.second();
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  t.tm_isdst = -1;
  return static_cast<int>(std::mktime(&t));
}

// Fills domainGroupIds for pass: first the group whose tree text equals the chosen name, then, if
// lower domains are wanted, its chain of first children.
void TAdvanceSearchForm::collectDomainGroups() {
  domainGroupIds.clear();
  QTreeWidgetItem* kept = nullptr;
  const QString domain = combDomain->currentText();
  // The first node with that text wins, in the order of the map.
  for (const auto& [id, node] : context_.nodesByGroup) {
    if (node->text(0) == domain) {
      domainGroupIds.push_back(id);
      kept = node;
      break;
    }
  }
  // Index 0 is "Yes"; the test uses the position, so it does not depend on the wording.
  if (combContain->currentIndex() != 0 || !kept) return;
  // Goes down through the first child at each level. If A has children B and C, and B has child D,
  // the ids are those of A, B and D, but not C.
  for (QTreeWidgetItem* node = kept->childCount() > 0 ? kept->child(0) : nullptr; node;
       node = node->childCount() > 0 ? node->child(0) : nullptr) {
    // A node without a group entry adds no id, but the descent goes on below it.
    auto entry = context_.groupsByNode.find(node);
    if (entry != context_.groupsByNode.end()) domainGroupIds.push_back(entry->second.id);
  }
}

bool TAdvanceSearchForm::searchByOther() {
  const QString identifier = edtIdentifier->text();
  // Both combo boxes need a choice, and there must be a key pattern, the time filter or both; a
  // group alone is not enough.
  if (combContain->currentIndex() < 0 || combDomain->currentIndex() < 0 ||
      (identifier.isEmpty() && !cbOnlineTime->isChecked())) {
    Box(this, 30105, vcl::MB_ICONINFORMATION);
    return false;
  }
  const int firstStart = dateTimeToSeconds(dtpFirstDateStart->date(), dtpFirstTimeStart->time());
  const int lastStart = dateTimeToSeconds(dtpLastDateStart->date(), dtpLastTimeStart->time());
  const int firstEnd = dateTimeToSeconds(dtpFirstDateEnd->date(), dtpFirstTimeEnd->time());
  const int lastEnd = dateTimeToSeconds(dtpLastDateEnd->date(), dtpLastTimeEnd->time());
  // Has to come before either search below, since both rely on domainGroupIds through pass.
  collectDomainGroups();
  if (!cbOnlineTime->isChecked()) return searchByKey(identifier);
  // An empty identifier gets this far only with the time filter ticked; then the ranges and the
  // group alone decide.
  const bool anyKey = identifier.isEmpty();
  const SearchPattern pattern = SearchPattern::parse(identifier.toStdString());
  return pass([&](const DeviceData& d) {
    // Both ranges include their end points, and a device must lie within both: first online at
    // exactly firstStart still counts, one second earlier does not.
    return (anyKey || pattern.matches(MakeDeviceKey(d))) && firstStart <= d.firstOnlineTime &&
           d.firstOnlineTime <= firstEnd && lastStart <= d.lastUpdateTime && d.lastUpdateTime <= lastEnd;
  });
}
