/*
 * Two dialogs for the operation log. The first gathers search conditions, checks them and turns
 * them into a SELECT text, the name of the month's table and a description filter; these strings
 * are written only after the checks have passed, just before the form closes with mrOk. Its date
 * and time boxes are edited in local time, while the month they must share is decided by the table
 * name of each end of the span. The second dialog is a set of read-only boxes that the opener
 * fills, and it can be shortened when a row carries no failure reason.
 */
#include "plugins/admin/Queryoperlogfrm.h"

#include <QDateTime>
#include <QTimeZone>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>

#include "plugins/host/logintime.h"
#include "plugins/admin/admin_form_parts.h"
#include "plugins/admin/operlog_texts.h"
#include "plugins/common/edit_checks.h"

namespace qarv::admin {

TQueryOperLogFrom* QueryOperLogFrom = nullptr;
TDetailOperationLogForm* DetailOperationLogForm = nullptr;

using namespace admin_forms;
using qarv::plugin::TrimText;

namespace {

// Numbers of the language texts. kTextFirstModule opens a run of eight, 38124 to 38131, which the
// constructor reaches by adding 0 to 7, so the eight module texts must stay consecutive.
enum : unsigned {
  kTextQueryCaption = 38118,
  kTextConditions = 38119,
  kTextStart = 38120,
  kTextEnd = 38121,
  kTextCurrent = 38122,
  kTextCancel = 38123,
  kTextFirstModule = 38124,
  kTextSucceeded = 38132,
  kTextPartly = 38133,
  kTextFailed = 38134,
  kTextReason = 38135,
  kTextOk = 38136,
  kTextDetailCaption = 38137,
  kTextFuture = 38138,
  kTextStartAfterEnd = 38139,
  kTextBadAddress = 38140,
  kTextTwoMonths = 38141,
  kTextOperator = 38111,
  kTextAddress = 38112,
  kTextModule = 38113,
  kTextTime = 38114,
  kTextDescription = 38115,
  kTextResult = 38116,
  kTextReset = 38105,
};

constexpr int kNameChars = 30;
constexpr int kDescriptionChars = 256;
constexpr int kReasonHeight = 155;

// The local date and time at which the current UTC month began.
QDateTime utcMonthStart() {
  // East of Greenwich the local month can be ahead of the UTC one. At UTC+8, 03:00 on 1 March is
  // still 19:00 on the last day of February in UTC, so the result is 1 February 08:00 local time,
  // not 1 March.
  const QDateTime nowUtc = QDateTime::currentDateTimeUtc();
  return QDateTime(QDate(nowUtc.date().year(), nowUtc.date().month(), 1), QTime(0, 0), Qt::UTC).toLocalTime();
}

// A date or time box as wide as its longest text beside its arrows: a date box with a calendar
// drops down like a combo box, whose arrow takes more room than the box's own measure leaves.
void fitToItsText(QDateTimeEdit* edit, const QString& longest) {
  // The style lays out a trial box 200 pixels wide, and whatever the text field does not get is
  // frame and arrows. If the field comes out 170 wide, 30 pixels are overhead, and a text of 70
  // needs 70 + 10 + 30 = 110. The calendar popup must already be set when this runs, since it
  // decides which layout is measured.
  const int probe = 200, height = edit->sizeHint().height();
  QRect field;
  if (edit->calendarPopup()) {
    QStyleOptionComboBox opt;
    opt.initFrom(edit);
    opt.rect = QRect(0, 0, probe, height);
    opt.editable = true;
    opt.frame = true;
    opt.subControls = QStyle::SC_All;
    field = edit->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, edit);
  } else {
    QStyleOptionSpinBox opt;
    opt.initFrom(edit);
    opt.rect = QRect(0, 0, probe, height);
    opt.frame = true;
    opt.buttonSymbols = edit->buttonSymbols();
    opt.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    field = edit->style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, edit);
  }
  constexpr int kTextMargins = 10;  // the edit line's own margins, its cursor and a little room
  const int needed = edit->fontMetrics().horizontalAdvance(longest) + kTextMargins + (probe - field.width());
  // The size hint stays the lower bound, so a style that reports a generous text field cannot make
  // the box narrower than Qt's own measure.
  edit->setMinimumWidth(std::max(needed, edit->sizeHint().width()));
}

// Any milliseconds are dropped: 10:15:30.700 becomes 10:15:30. Two ends set within the same second
// therefore compare as equal and pass the start-after-end check.
QDateTime combine(const QDateEdit* date, const QTimeEdit* time) {
  const QTime t = time->time();
  return QDateTime(date->date(), QTime(t.hour(), t.minute(), t.second()));
}

}  // namespace

TQueryOperLogFrom::TQueryOperLogFrom(QWidget* owner) : vcl::ModalForm(owner) {
  setWindowTitle(LangText(kTextQueryCaption));
  resize(452, 363);
  auto* layout = new QVBoxLayout(this);
  gbInfo = new QGroupBox(LangText(kTextConditions), this);
  auto* grid = new QGridLayout(gbInfo);
  auto label = [this](unsigned id) { return new QLabel(LangText(id), gbInfo); };
  auto dateEdit = [this] {
    auto* d = new QDateEdit(gbInfo);
    d->setDisplayFormat("yyyy-MM-dd");
    d->setCalendarPopup(true);
    fitToItsText(d, QStringLiteral("8888-88-88"));
    return d;
  };
  auto timeEdit = [this] {
    auto* t = new QTimeEdit(gbInfo);
    t->setDisplayFormat("HH:mm:ss");
    fitToItsText(t, QStringLiteral("88:88:88"));
    return t;
  };
  lblName = label(kTextOperator);
  edtName = new QLineEdit(gbInfo);
  edtName->setMaxLength(kNameChars);
  lblTimeStart = label(kTextStart);
  dtpStartDate = dateEdit();
  dtpStartTime = timeEdit();
  btnSCurrent = new QPushButton(LangText(kTextCurrent), gbInfo);
  lblTimeEnd = label(kTextEnd);
  dtpEndDate = dateEdit();
  dtpEndTime = timeEdit();
  btnECurrent = new QPushButton(LangText(kTextCurrent), gbInfo);
  lblIP = label(kTextAddress);
  edtIP = new QLineEdit(gbInfo);
  lblModuleName = label(kTextModule);
  cmbModule = new QComboBox(gbInfo);
  lblResult = label(kTextResult);
  cmbResult = new QComboBox(gbInfo);
  lblDesc = label(kTextDescription);
  memDescribe = new QPlainTextEdit(gbInfo);
  // Tab moves on to the next control instead of putting a tab character into the description.
  memDescribe->setTabChangesFocus(true);

  grid->addWidget(lblName, 0, 0);
  grid->addWidget(edtName, 0, 1, 1, 3);
  grid->addWidget(lblTimeStart, 1, 0);
  grid->addWidget(dtpStartDate, 1, 1);
  grid->addWidget(dtpStartTime, 1, 2);
  grid->addWidget(btnSCurrent, 1, 3);
  grid->addWidget(lblTimeEnd, 2, 0);
  grid->addWidget(dtpEndDate, 2, 1);
  grid->addWidget(dtpEndTime, 2, 2);
  grid->addWidget(btnECurrent, 2, 3);
  grid->addWidget(lblIP, 3, 0);
  grid->addWidget(edtIP, 3, 1, 1, 3);
  grid->addWidget(lblModuleName, 4, 0);
  grid->addWidget(cmbModule, 4, 1, 1, 3);
  grid->addWidget(lblResult, 5, 0);
  grid->addWidget(cmbResult, 5, 1, 1, 3);
  grid->addWidget(lblDesc, 6, 0, Qt::AlignTop);
  grid->addWidget(memDescribe, 6, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(6, 1);

  auto* buttons = new QHBoxLayout;
  btnAdvanceQuery = new QPushButton(LangText(kTextOk), this);
  btnAdvanceQuery->setDefault(true);
  btnReset = new QPushButton(LangText(kTextReset), this);
  btnClose = new QPushButton(LangText(kTextCancel), this);
  // An auto-default button takes over the Enter key in a dialog once it has the focus. With that
  // turned off here, Enter keeps running the query through the OK button.
  for (QPushButton* b : {btnReset, btnClose, btnSCurrent, btnECurrent}) b->setAutoDefault(false);
  buttons->addStretch(1);
  buttons->addWidget(btnAdvanceQuery);
  buttons->addWidget(btnReset);
  buttons->addWidget(btnClose);
  layout->addWidget(gbInfo, 1);
  layout->addLayout(buttons);

  // The empty first entry of both lists means "no condition". It shifts the others by one, which
  // btnAdvanceQueryClick takes off again, so an entry's position decides the value that is
  // searched for.
  cmbModule->addItem(QString());
  for (unsigned i = 0; i < 8; ++i) cmbModule->addItem(LangText(kTextFirstModule + i));
  cmbResult->addItems({QString(), LangText(kTextFailed), LangText(kTextSucceeded), LangText(kTextPartly)});
  setDefaultSpan();

  connect(btnSCurrent, &QPushButton::clicked, this, [this] { btnSCurrentClick(); });
  connect(btnECurrent, &QPushButton::clicked, this, [this] { btnECurrentClick(); });
  connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
  connect(btnAdvanceQuery, &QPushButton::clicked, this, [this] { btnAdvanceQueryClick(); });
}

// Shared by the constructor and Reset. The end is the present moment and the start is the
// beginning of the UTC month, so the span offered lies within one table.
void TQueryOperLogFrom::setDefaultSpan() {
  const QDateTime start = utcMonthStart();
  const QDateTime now = QDateTime::currentDateTime();
  dtpStartDate->setDate(start.date());
  dtpStartTime->setTime(start.time());
  dtpEndDate->setDate(now.date());
  dtpEndTime->setTime(now.time());
}

void TQueryOperLogFrom::btnSCurrentClick() {
  // The clock is read once for both boxes; two reads around midnight could pair the old date with
  // a time of the new day.
  const QDateTime now = QDateTime::currentDateTime();
  dtpStartDate->setDate(now.date());
  dtpStartTime->setTime(now.time());
}

void TQueryOperLogFrom::btnECurrentClick() {
  const QDateTime now = QDateTime::currentDateTime();
  dtpEndDate->setDate(now.date());
  dtpEndTime->setTime(now.time());
}

// Brings the inputs back to their state after construction. The form stays open, and the three
// result strings keep whatever they held.
void TQueryOperLogFrom::btnResetClick() {
  edtName->clear();
  edtIP->clear();
  memDescribe->clear();
  setDefaultSpan();
  cmbModule->setCurrentIndex(0);
  cmbResult->setCurrentIndex(0);
}

void TQueryOperLogFrom::btnCloseClick() { SetModalResult(vcl::mrCancel); }

// Checks run from the time span to the address, and the first one that fails shows its box and
// leaves the form open with the input untouched.
void TQueryOperLogFrom::btnAdvanceQueryClick() {
  const QDateTime start = combine(dtpStartDate, dtpStartTime);
  const QDateTime end = combine(dtpEndDate, dtpEndTime);
  const QDateTime now = QDateTime::currentDateTime();
  if (start > now || end > now) return void(Box(this, kTextFuture, vcl::MB_OK));
  if (start > end) return void(Box(this, kTextStartAfterEnd, vcl::MB_OK));
  const long long from = DateTimeToTime(start);
  const long long to = DateTimeToTime(end);
  // Comparing table names is the one-month check. At UTC+8 a span from 1 March 07:00 to 1 March
  // 09:00 is refused although it lies within one local day, because the UTC month changes at
  // 08:00.
  if (operLogTableNameFor(from) != operLogTableNameFor(to)) return void(Box(this, kTextTwoMonths, vcl::MB_OK));
  const std::string address = TrimText(edtIP->text());
  // An empty address is allowed and adds no condition; only a filled one has to be valid.
  if (!address.empty() && !isValidIpAddress(address)) {
    Box(this, kTextBadAddress, vcl::MB_OK);
    edtIP->setFocus();
    return;
  }

  tableName = operLogTableNameFor(from);
  OperLogConditions c;
  // A condition is set only when its input is filled, so blanks alone in the operator box do not
  // narrow the search.
  if (const std::string name = TrimText(edtName->text()); !name.empty()) c.operatorName = name;
  c.timeFrom = from;
  c.timeTo = to;
  if (!address.empty()) c.address = address;
  // Takes off the blank entry: list row 1 is module 0 and row 8 is module 7. Row 0 leaves the
  // condition unset.
  if (cmbModule->currentIndex() > 0) c.moduleId = cmbModule->currentIndex() - 1;
  // The same shift gives 0 for failed, 1 for succeeded and 2 for partly, in the order the
  // constructor filled the list.
  if (cmbResult->currentIndex() > 0) c.result = cmbResult->currentIndex() - 1;
  selectText = buildOperLogSelect(tableName, c);
  // The text box has no length limit of its own, so the cut to 256 characters is made here.
  const QString description = memDescribe->toPlainText().left(kDescriptionChars);
  // Trimming only decides whether there is a filter at all; a text that has more than blanks is
  // handed on with its leading and trailing spaces. It is not part of the SELECT, so the opener
  // has to apply it.
  descriptionFilter = TrimText(description).empty() ? std::string() : description.toStdString();
  SetModalResult(vcl::mrOk);
}

TDetailOperationLogForm::TDetailOperationLogForm(QWidget* owner) : vcl::ModalForm(owner) {
  setWindowTitle(LangText(kTextDetailCaption));
  resize(521, 468);
  auto* layout = new QVBoxLayout(this);
  gbInfo = new QGroupBox(LangText(kTextDetailCaption), this);
  auto* grid = new QGridLayout(gbInfo);
  // The label and edit pointers are taken by reference, so one call creates both widgets and
  // stores them in the form's members. Each call appends a row, which makes the order of calls the
  // order on screen.
  auto field = [this, grid](unsigned id, QLabel*& label, QLineEdit*& edit) {
    label = new QLabel(LangText(id), gbInfo);
    edit = new QLineEdit(gbInfo);
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::NoFocus);
    const int r = grid->rowCount();
    grid->addWidget(label, r, 0);
    grid->addWidget(edit, r, 1);
  };
  auto memo = [this, grid](unsigned id, QLabel*& label, QPlainTextEdit*& text) {
    label = new QLabel(LangText(id), gbInfo);
    text = new QPlainTextEdit(gbInfo);
    text->setReadOnly(true);
    text->setFocusPolicy(Qt::NoFocus);
    const int r = grid->rowCount();
    grid->addWidget(label, r, 0, Qt::AlignTop);
    grid->addWidget(text, r, 1);
    // Both memo rows have stretch 1 and share the spare height equally; the single-line rows take
    // none of it.
    grid->setRowStretch(r, 1);
  };
  field(kTextOperator, lblName, edtName);
  field(kTextAddress, lblIP, edtIP);
  field(kTextResult, lblResult, edtResult);
  field(kTextModule, lblModule, edtModule);
  field(kTextTime, lblTime, edtTime);
  memo(kTextDescription, lblDesc, memoDesc);
  memo(kTextReason, lblReason, memoReason);
  grid->setColumnStretch(1, 1);
  btnOK = new QPushButton(LangText(kTextOk), this);
  btnOK->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  layout->addWidget(gbInfo, 1);
  layout->addLayout(buttons);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

// Meant to be called once per form: every call takes another 155 pixels off the height, and
// nothing here shows the pair again.
void TDetailOperationLogForm::hideReason() {
  auto* grid = static_cast<QGridLayout*>(gbInfo->layout());
  int row = 0, column = 0, rows = 0, columns = 0;
  grid->getItemPosition(grid->indexOf(memoReason), &row, &column, &rows, &columns);
  // A row keeps its stretch even when its widgets are hidden, so without this the empty row would
  // still claim half of the spare height.
  grid->setRowStretch(row, 0);
  lblReason->hide();
  memoReason->hide();
  // At the size set by the constructor this gives 468 - 155 = 313 pixels; the width stays.
  resize(width(), height() - kReasonHeight);
}

}  // namespace qarv::admin
