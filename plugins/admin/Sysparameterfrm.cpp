/*
 * Shows the system parameters on two tabs, checks what the operator enters and saves it to the
 * hub. The constructor builds the widgets, fills the lists, applies language and rights, then
 * fetches the record into stored, and showRecord puts it on screen. OK checks the fields, gathers
 * them into a fresh record and sends it; stored is replaced only after a successful save, so it
 * remains the record to compare with and fall back to. List values travel as list positions, and
 * both requests run through CallOffGuiThread. Refused fields end in refuseField, which moves the
 * focus and names the page and field.
 */
#include "plugins/admin/Sysparameterfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/toolbelt/deviceintervals.h"
#include "platform/toolbelt/tcpport.h"
#include "plugins/host/langtext.h"
#include "plugins/admin/admin_form_parts.h"
#include "plugins/admin/system_param_requests.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/edit_checks.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"

namespace qarv::admin {

TSysParameterForm* SysParameterForm = nullptr;

using namespace admin_forms;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::TrimText;

namespace {

enum : unsigned {
  kTextCaption = 38001,
  kTextBaseBox = 38002,
  kTextOperatorIdle = 38003,
  kTextOperatorSame = 38004,
  kTextFileBox = 38005,
  kTextFileStatus = 38006,
  kTextFileIp = 38007,
  kTextFilePort = 38008,
  kTextFileMode = 38009,
  kTextFileUser = 38010,
  kTextFilePassword = 38011,
  kTextPollBox = 38012,
  kTextStatusPoll = 38013,
  kTextConfigPoll = 38014,
  kTextNotifyBox = 38015,
  kTextCycleNotify = 38016,
  kTextAccessBox = 38017,
  kTextConnUser = 38018,
  kTextConnPassword = 38019,
  kTextCpeBox = 38020,
  kTextAutoAdd = 38021,
  kTextAutoAddHint = 38042,
  kTextPasswordBox = 38022,
  kTextPasswordStatus = 38023,
  kTextGeneralPassword = 38024,
  kTextYes = 38025,
  kTextNo = 38026,
  kTextOn = 38027,
  kTextOff = 38028,
  kTextOk = 38029,
  kTextCancel = 38030,
  kTextBadAddress = 38031,
  kTextPasswordLength = 38032,
  kTextFileUserMissing = 38033,
  kTextHeartTime = 38035,
  kTextOperSameChanged = 38036,
  kTextIdleForOthers = 63565,  // the idle lock reaches the other operators at their next login
  kTextNotANumber = 38037,
  kTextBasePage = 38039,
  kTextAdvancePage = 38040,
  kTextOnPage = 38041,
  kTextRange = 17,
  kTextStored = 9,
  kTextNotStored = 8,
  kHelpKey = 59013,
};

constexpr int kNameChars = 30;
constexpr int kPasswordChars = 16;
constexpr int kShortestPassword = 6;
constexpr int kLongestPassword = 14;

// Returns true when the password must be refused. The length is that of the trimmed text, counted
// after turning it back into a QString so that a non-ASCII letter is not counted by its UTF-8
// bytes. Lengths 6 and 14 pass, 5 and 15 do not; an empty text depends on emptyAllowed alone.
bool badPasswordLength(const QLineEdit* edit, bool emptyAllowed) {
  const int length = QString::fromStdString(TrimText(edit->text())).size();
  if (length == 0) return !emptyAllowed;
  return length < kShortestPassword || length > kLongestPassword;
}

// Enabled with the window colour, or disabled with the button-face colour.
void setActive(QWidget* control, bool active) { control->setEnabled(active); }

}  // namespace

// The order of the second half matters: lists before texts, texts before the label columns are
// measured, and the two list handlers connected only after the lists are filled.
TSysParameterForm::TSysParameterForm(QWidget* owner, PluginContext* ctx) : vcl::ModalForm(owner), context(ctx) {
  setWindowTitle("System Parameter");
  resize(531, 464);
  auto* layout = new QVBoxLayout(this);
  PageControl1 = new QTabWidget(this);
  BaseParameter = new QWidget;
  AdvanceParameter = new QWidget;
  PageControl1->addTab(BaseParameter, "Base Parameter");
  PageControl1->addTab(AdvanceParameter, "Advance Parameter");

  // One row of a group: label, control and, for a required field, the red mark.
  // A field that is not required keeps the mark's place, so that every group's fields line up.
  auto row = [](QGridLayout* grid, QLabel* label, QWidget* control, bool required) {
    // Appends below the rows already present, so the order of the calls is the order on screen and
    // no row numbers need to be kept in step.
    const int r = grid->rowCount();
    grid->addWidget(label, r, 0);
    grid->addWidget(control, r, 1);
    QLabel* mark = RequiredMark(control->parentWidget());
    grid->addWidget(mark, r, 2);
    if (!required) {
      QSizePolicy keep = mark->sizePolicy();
      keep.setRetainSizeWhenHidden(true);
      mark->setSizePolicy(keep);
      mark->hide();
    }
  };
  // Hands the new box back as the result and its grid through the reference. The variable g below
  // is reused for every group, so the row calls of a group must come before the next group is
  // made, or they land in the wrong box.
  auto group = [](QWidget* page, const char* title, QGridLayout*& grid) {
    auto* box = new QGroupBox(title, page);
    grid = new QGridLayout(box);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, 150);
    grid->setColumnMinimumWidth(2, 10);
    return box;
  };
  // A maxChars of 0 leaves the length unlimited, as for the numeric boxes, whose content is
  // checked on OK. A secret box hides what is typed.
  auto edit = [](QWidget* parent, int maxChars = 0, bool secret = false) {
    auto* e = new QLineEdit(parent);
    if (maxChars > 0) e->setMaxLength(maxChars);
    if (secret) e->setEchoMode(QLineEdit::Password);
    return e;
  };

  auto* base = new QVBoxLayout(BaseParameter);
  QGridLayout* g = nullptr;
  GroupBox1 = group(BaseParameter, "Base System Paramter", g);
  lblOperatorIdle = new QLabel("Operator idle timeout duration(1-1800 min)", GroupBox1);
  edtOperatorIdle = edit(GroupBox1);
  lblOperatorSame = new QLabel("The same operator at the same time landing", GroupBox1);
  cmbOperSame = new QComboBox(GroupBox1);
  lblHeartTime = new QLabel("Heartbeat Time(2-60 s)", GroupBox1);
  edtHeartTime = edit(GroupBox1);
  row(g, lblOperatorIdle, edtOperatorIdle, true);
  row(g, lblOperatorSame, cmbOperSame, false);
  row(g, lblHeartTime, edtHeartTime, true);
  GroupBox2 = group(BaseParameter, "File Server Parameter", g);
  lblFileSatus = new QLabel("File Server Status", GroupBox2);
  cmbFileStatus = new QComboBox(GroupBox2);
  lblFileIP = new QLabel("File Server IP Address", GroupBox2);
  edtFileIP = edit(GroupBox2);
  lblFilePort = new QLabel("File Server Port(1-65535)", GroupBox2);
  edtFilePort = edit(GroupBox2);
  lblFileMode = new QLabel("Authentication mode", GroupBox2);
  cmbFileMode = new QComboBox(GroupBox2);
  lblFileName = new QLabel("User Name", GroupBox2);
  edtFileName = edit(GroupBox2, kNameChars);
  lblFilePassword = new QLabel("Password", GroupBox2);
  edtFilePassword = edit(GroupBox2, kPasswordChars, true);
  row(g, lblFileSatus, cmbFileStatus, false);
  row(g, lblFileIP, edtFileIP, true);
  row(g, lblFilePort, edtFilePort, true);
  row(g, lblFileMode, cmbFileMode, false);
  row(g, lblFileName, edtFileName, false);
  row(g, lblFilePassword, edtFilePassword, false);
  base->addWidget(GroupBox1);
  base->addWidget(GroupBox2);
  base->addStretch(1);

  auto* advance = new QVBoxLayout(AdvanceParameter);
  GroupBox3 = group(AdvanceParameter, "Default Polling Time", g);
  lblStatusPolling = new QLabel("Status Polling Time(5-1092 min) ", GroupBox3);
  edtStatusPoll = edit(GroupBox3);
  lblSettingPolling = new QLabel("Config Polling Time(60-1500 min) ", GroupBox3);
  edtConfigPoll = edit(GroupBox3);
  row(g, lblStatusPolling, edtStatusPoll, true);
  row(g, lblSettingPolling, edtConfigPoll, true);
  GroupBox4 = group(AdvanceParameter, "Cycle Notify Time", g);
  lblCycleNotifyTime = new QLabel("Cycle Notify Time(90-65535 s) ", GroupBox4);
  edtCycleNotifyTime = edit(GroupBox4);
  row(g, lblCycleNotifyTime, edtCycleNotifyTime, true);
  GroupBox5 = group(AdvanceParameter, "Device Access Parameter", g);
  lblConnUserName = new QLabel("The connection request User Name", GroupBox5);
  edtConnUserName = edit(GroupBox5, kNameChars);
  lblConnPassword = new QLabel("The connection request Password", GroupBox5);
  edtConnPassword = edit(GroupBox5, kPasswordChars, true);
  row(g, lblConnUserName, edtConnUserName, false);
  row(g, lblConnPassword, edtConnPassword, false);
  GroupBox6 = group(AdvanceParameter, "CPE Device Add Policy", g);
  lblAddCPEDevice = new QLabel("Auto Add CPE Device", GroupBox6);
  cmbCPEDevice = new QComboBox(GroupBox6);
  row(g, lblAddCPEDevice, cmbCPEDevice, false);
  // The setting's name in systemParam.ini reads the other way round: said where it is chosen.
  lblAddCPEHint = new QLabel(GroupBox6);
  // The hint spans label, control and mark columns. It has no built-in English text, so it stays
  // blank unless InitGUILanguageResource gives it one.
  g->addWidget(lblAddCPEHint, g->rowCount(), 0, 1, 3);
  GroupBox7 = group(AdvanceParameter, "General Password Parameter", g);
  lblPasswordStatus = new QLabel("General Password Status", GroupBox7);
  cmbPassStatus = new QComboBox(GroupBox7);
  lblPassword = new QLabel("General Password ", GroupBox7);
  edtPassword = edit(GroupBox7, kPasswordChars, true);
  row(g, lblPasswordStatus, cmbPassStatus, false);
  row(g, lblPassword, edtPassword, true);
  for (QGroupBox* box : {GroupBox3, GroupBox4, GroupBox5, GroupBox6, GroupBox7}) advance->addWidget(box);
  advance->addStretch(1);

  auto* buttons = new QHBoxLayout;
  btnOk = new QPushButton("OK", this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  // Keeps Enter on the OK button even while Cancel has the focus.
  btnCancel->setAutoDefault(false);
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addWidget(PageControl1, 1);
  layout->addLayout(buttons);

  // Named as their members, so that the client driver of the tests finds them.
  setObjectName("SysParameterForm");
  btnOk->setObjectName("btnOk");
  btnCancel->setObjectName("btnCancel");
  edtPassword->setObjectName("edtPassword");
  for (auto [control, name] : std::initializer_list<std::pair<QWidget*, const char*>>{
           {edtOperatorIdle, "edtOperatorIdle"}, {cmbOperSame, "cmbOperSame"}, {edtHeartTime, "edtHeartTime"},
           {cmbFileStatus, "cmbFileStatus"},     {edtFileIP, "edtFileIP"},     {edtFilePort, "edtFilePort"},
           {cmbFileMode, "cmbFileMode"},         {edtFileName, "edtFileName"}, {edtFilePassword, "edtFilePassword"},
           {edtStatusPoll, "edtStatusPoll"},     {edtConfigPoll, "edtConfigPoll"},
           {edtCycleNotifyTime, "edtCycleNotifyTime"}, {edtConnUserName, "edtConnUserName"},
           {edtConnPassword, "edtConnPassword"}, {cmbCPEDevice, "cmbCPEDevice"}, {cmbPassStatus, "cmbPassStatus"}})
    control->setObjectName(name);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

  rightsTable.insert({"SYS_SM_PARA_OK", {btnOk, 2}});
  // The lists hold their items with or without a language library (its texts or the built-in
  // English ones), so a value is always shown by its index.
  fillLists();
  // Without a language library the English captions given above simply stay.
  if (qarv::plugin::LanguageModule()) InitGUILanguageResource();
  // Has to follow the translation, since the column width is measured from the captions finally
  // shown.
  alignLabelColumns();
  // Called by hand because the handler is not connected yet. The list stands at "None", so user
  // name and password start out disabled.
  cmbFileModeChange();
  // A form opened without a context passes an empty list of rights.
  ApplyOperatorRights(rightsTable, context ? context->rightIds : std::vector<std::string>{});
  // Connected this late so that filling the lists, which changes their current index, does not run
  // the handlers before there is a record.
  connect(cmbFileStatus, &QComboBox::currentIndexChanged, this, [this] { cmbFileStatusChange(); });
  connect(cmbFileMode, &QComboBox::currentIndexChanged, this, [this] { cmbFileModeChange(); });

  const Session s(context);
  SystemParam fetched;
  // The request writes into fetched through the captured reference, and its return value is needed
  // here, so construction goes on only after the request has ended.
  const int result = CallOffGuiThread([&] { return querySystemParamRequest(s.hubHost, s.hubPort, fetched); });
  // A result of 0 leaves stored as it was constructed and the text boxes empty; any other result
  // counts as a record to show.
  if (result != 0) {
    stored = fetched;
    showRecord();
  }
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
}

void TSysParameterForm::alignLabelColumns() {
  // The label columns of the groups of one page are as wide as the page's widest caption.
  for (QWidget* page : {BaseParameter, AdvanceParameter}) {
    // Started anew for each page, so a long caption on one tab does not widen the other. Captions
    // of 120, 180 and 150 pixels in three boxes give all three a label column of 180.
    int widest = 0;
    const QList<QGroupBox*> boxes = page->findChildren<QGroupBox*>();
    for (QGroupBox* box : boxes) {
      // The cast relies on every group box of these pages having a grid layout, as the group
      // helper gives it. A box with another kind of layout must not be added without changing
      // this.
      auto* grid = static_cast<QGridLayout*>(box->layout());
      for (int r = 0; r < grid->rowCount(); ++r)
        if (QLayoutItem* item = grid->itemAtPosition(r, 0); item && item->widget())
          widest = std::max(widest, item->widget()->sizeHint().width());
    }
    for (QGroupBox* box : boxes) static_cast<QGridLayout*>(box->layout())->setColumnMinimumWidth(0, widest);
  }
}

// The position of an item is the value that is stored and sent: 0 for yes or on, 1 for no or off,
// and 0, 1, 2 for None, Basic, MD5. Reordering or inserting items would change the meaning of
// saved records.
void TSysParameterForm::fillLists() {
  auto fill = [](QComboBox* box, const QStringList& items, int index) {
    box->clear();
    box->addItems(items);
    box->setCurrentIndex(index);
  };
  const QStringList yesNo{LangText(kTextYes), LangText(kTextNo)};
  const QStringList onOff{LangText(kTextOn), LangText(kTextOff)};
  // The last argument is the choice shown until a record arrives; showRecord replaces all five.
  fill(cmbOperSame, yesNo, 1);
  fill(cmbFileStatus, onOff, 0);
  fill(cmbFileMode, {"None", "Basic", "MD5"}, 0);
  fill(cmbCPEDevice, yesNo, 0);
  fill(cmbPassStatus, onOff, 0);
}

void TSysParameterForm::InitGUILanguageResource() {
  setWindowTitle(LangText(kTextCaption));
  PageControl1->setTabText(0, LangText(kTextBasePage));
  PageControl1->setTabText(1, LangText(kTextAdvancePage));
  // Pairs each captioned widget with its text number. The tabs, the window title and the list
  // items are set elsewhere, as they are not widgets of these three kinds.
  const std::pair<QWidget*, unsigned> captions[] = {
      {GroupBox1, kTextBaseBox},        {lblOperatorIdle, kTextOperatorIdle},   {lblOperatorSame, kTextOperatorSame},
      {lblHeartTime, kTextHeartTime},   {GroupBox2, kTextFileBox},              {lblFileSatus, kTextFileStatus},
      {lblFileIP, kTextFileIp},         {lblFilePort, kTextFilePort},           {lblFileMode, kTextFileMode},
      {lblFileName, kTextFileUser},     {lblFilePassword, kTextFilePassword},   {GroupBox3, kTextPollBox},
      {lblStatusPolling, kTextStatusPoll}, {lblSettingPolling, kTextConfigPoll}, {GroupBox4, kTextNotifyBox},
      {lblCycleNotifyTime, kTextCycleNotify}, {GroupBox5, kTextAccessBox},    {lblConnUserName, kTextConnUser},
      {lblConnPassword, kTextConnPassword}, {GroupBox6, kTextCpeBox},         {lblAddCPEDevice, kTextAutoAdd}, {lblAddCPEHint, kTextAutoAddHint},
      {GroupBox7, kTextPasswordBox},    {lblPasswordStatus, kTextPasswordStatus}, {lblPassword, kTextGeneralPassword},
      {btnOk, kTextOk},                 {btnCancel, kTextCancel},
  };
  // Exactly one of the three casts succeeds for each entry, because the table holds only labels,
  // group boxes and push buttons. A widget of another type would be passed over without any
  // message.
  for (const auto& [control, id] : captions) {
    if (auto* label = qobject_cast<QLabel*>(control)) label->setText(LangText(id));
    if (auto* box = qobject_cast<QGroupBox*>(control)) box->setTitle(LangText(id));
    if (auto* button = qobject_cast<QPushButton*>(control)) button->setText(LangText(id));
  }
}

// Writes stored into the controls, after the first fetch and again after a failed save, where it
// replaces what the operator had typed.
void TSysParameterForm::showRecord() {
  // Both lists are silent while the boxes are filled. Otherwise a change of status or mode would
  // run its handler halfway through and could clear or rewrite boxes that have just been set.
  const QSignalBlocker statusBlock(cmbFileStatus);
  const QSignalBlocker modeBlock(cmbFileMode);
  edtOperatorIdle->setText(QString::number(stored.operatorIdle));
  edtHeartTime->setText(QString::number(stored.heartTime));
  edtFilePort->setText(QString::number(stored.filePort));
  edtStatusPoll->setText(QString::number(stored.statusPoll));
  edtConfigPoll->setText(QString::number(stored.configPoll));
  edtCycleNotifyTime->setText(QString::number(stored.cycleNotifyTime));
  edtFileIP->setText(QString::fromStdString(stored.fileIP));
  edtFileName->setText(QString::fromStdString(stored.fileUserName));
  edtFilePassword->setText(QString::fromStdString(stored.filePassword));
  edtConnUserName->setText(QString::fromStdString(stored.connUserName));
  edtConnPassword->setText(QString::fromStdString(stored.connPassword));
  edtPassword->setText(QString::fromStdString(stored.generalPassword));
  cmbOperSame->setCurrentIndex(stored.operSame);
  cmbFileStatus->setCurrentIndex(stored.fileStatus);
  cmbFileMode->setCurrentIndex(stored.fileMode);
  cmbCPEDevice->setCurrentIndex(stored.autoAddCpe);
  cmbPassStatus->setCurrentIndex(stored.passStatus);
  // Runs once by hand for the signals held back above, and through it the mode handler when the
  // server is on. With mode None the user name and password end up empty even if the record holds
  // some.
  cmbFileStatusChange();
}

// Position 0 is "on". Switching off disables the five file server controls and drops unsaved edits
// in them.
void TSysParameterForm::cmbFileStatusChange() {
  const bool on = cmbFileStatus->currentIndex() == 0;
  for (QWidget* c : std::initializer_list<QWidget*>{edtFileIP, edtFilePort, cmbFileMode, edtFileName, edtFilePassword})
    setActive(c, on);
  // Must come after the loop, which has just enabled user name and password whatever the mode; the
  // mode handler disables them again for None.
  if (on) return cmbFileModeChange();
  // Off: the file server's values are the stored ones again.
  const QSignalBlocker modeBlock(cmbFileMode);
  // The mode list is blocked during this restore because its handler would enable user name and
  // password for Basic or MD5 while the server is off.
  edtFileIP->setText(QString::fromStdString(stored.fileIP));
  edtFilePort->setText(QString::number(stored.filePort));
  cmbFileMode->setCurrentIndex(stored.fileMode);
  edtFileName->setText(QString::fromStdString(stored.fileUserName));
  edtFilePassword->setText(QString::fromStdString(stored.filePassword));
  // The mode handler did not run, so its rule that None goes with an empty user name and password
  // is applied here.
  if (cmbFileMode->currentIndex() == 0) {
    edtFileName->clear();
    edtFilePassword->clear();
  }
}

// User name and password belong to Basic and MD5 only. The clearing is not undone: going from
// Basic to None and back to Basic leaves both boxes empty, and OK then asks for them again.
void TSysParameterForm::cmbFileModeChange() {
  const bool none = cmbFileMode->currentIndex() == 0;
  setActive(edtFileName, !none);
  setActive(edtFilePassword, !none);
  if (none) {
    edtFileName->clear();
    edtFilePassword->clear();
  }
}

// Copies the controls into p and returns false at the first number box that does not hold a whole
// number. By then p may be partly filled, so the caller must discard it. The sequence number is
// not set here.
bool TSysParameterForm::readRecord(SystemParam& p) {
  const std::pair<QLineEdit*, int*> numbers[] = {
      {edtOperatorIdle, &p.operatorIdle}, {edtHeartTime, &p.heartTime},   {edtFilePort, &p.filePort},
      {edtStatusPoll, &p.statusPoll},     {edtConfigPoll, &p.configPoll}, {edtCycleNotifyTime, &p.cycleNotifyTime},
  };
  for (const auto& [edit, field] : numbers) {
    if (!qarv::plugin::WholeNumber(edit->text(), *field)) {
      Box(this, QString::fromStdString(LoadLangFormat(kTextNotANumber, "%s", edit->text().toStdString().c_str())),
          vcl::MB_OK | vcl::MB_ICONWARNING);
      qarv::plugin::FocusRefused(edit);
      return false;
    }
  }
  // Disabled controls are read as well. With the file server off they hold the stored values
  // again, so a save made for another setting sends those along.
  p.operSame = cmbOperSame->currentIndex();
  p.fileStatus = cmbFileStatus->currentIndex();
  p.fileIP = edtFileIP->text().toStdString();
  p.fileMode = cmbFileMode->currentIndex();
  p.fileUserName = edtFileName->text().toStdString();
  p.filePassword = edtFilePassword->text().toStdString();
  p.connUserName = edtConnUserName->text().toStdString();
  p.connPassword = edtConnPassword->text().toStdString();
  p.autoAddCpe = cmbCPEDevice->currentIndex();
  p.passStatus = cmbPassStatus->currentIndex();
  p.generalPassword = edtPassword->text().toStdString();
  return true;
}

// Checks go through the base page first and then the advanced one, stopping at the first refusal,
// so the operator sees one box at a time. After a successful save the form stays open and can be
// saved again.
void TSysParameterForm::btnOkClick() {
  if (refusedRange(1, 1800, edtOperatorIdle, lblOperatorIdle) || refusedRange(2, 60, edtHeartTime, lblHeartTime)) return;
  // The address has to be valid even while the file server is off, because it is saved in either
  // case.
  if (TrimText(edtFileIP->text()).empty() || !isValidIpAddress(edtFileIP->text().toStdString()))
    return refuseField(edtFileIP, lblFileIP, kTextBadAddress);
  if (cmbFileStatus->currentIndex() == 0 && edtFileIP->text() == "0.0.0.0")
    return refuseField(edtFileIP, lblFileIP, kTextBadAddress);
  // The depot listens where its settings say, any port as the console and server.ini take it.
  if (refusedRange(toolbelt::kTcpPortLowest, toolbelt::kTcpPortHighest, edtFilePort, lblFilePort)) return;
  // The enabled state stands for "needed": the two handlers leave this box enabled only when the
  // server is on and the mode is not None. The password check below relies on the same rule.
  if (edtFileName->isEnabled() && TrimText(edtFileName->text()).empty())
    return refuseField(edtFileName, lblFileName, kTextFileUserMissing);
  if (edtFilePassword->isEnabled() && badPasswordLength(edtFilePassword, false))
    return refuseField(edtFilePassword, lblFilePassword, kTextPasswordLength);
  // A new device takes the status polling and the inform interval; the CWMP endpoint would bring
  // a value outside the device's ranges into them without a word, so the form refuses it.
  if (refusedRange(5, toolbelt::kDeviceIntervalMax / 60, edtStatusPoll, lblStatusPolling) ||
      refusedRange(60, 1500, edtConfigPoll, lblSettingPolling) ||
      refusedRange(toolbelt::kInformIntervalMin, toolbelt::kDeviceIntervalMax, edtCycleNotifyTime, lblCycleNotifyTime))
    return;
  // The connection request password may be left empty, but one that is given must have 6 to 14
  // characters.
  if (badPasswordLength(edtConnPassword, true)) return refuseField(edtConnPassword, lblConnPassword, kTextPasswordLength);
  // The general password is checked only while it is on: as installed it is off and empty, and a
  // change of any other setting must still be saved.
  if (cmbPassStatus->currentIndex() == 0 && badPasswordLength(edtPassword, false))
    return refuseField(edtPassword, lblPassword, kTextPasswordLength);
  // Only a notice: the save goes on once the box is closed.
  if (cmbOperSame->currentIndex() != stored.operSame) Box(this, kTextOperSameChanged, vcl::MB_OK);

  SystemParam fresh;
  // Can still refuse after the range checks, because those go by LeadingNumber while this asks
  // WholeNumber about the complete text.
  if (!readRecord(fresh)) return;
  // The save is of the parameters this form read: another operator's save since is not undone.
  fresh.modifySeq = stored.modifySeq;
  const Session s(context);
  qarv::plugin::ChangedMeanwhile who;
  const int result =
      CallOffGuiThread([&] { return setSystemParamRequest(s.hubHost, s.hubPort, s.loginName, fresh, &who); });
  // When another operator's change has been reported, nothing else happens: the typed values stay
  // in the boxes, and stored keeps its old sequence number.
  if (qarv::plugin::TellChangedMeanwhile(this, result, who)) return;
  if (result == 1) {
    // Moves the number on to the one after this save, so that a second OK in the same form is not
    // taken for a save of outdated parameters.
    fresh.modifySeq = qarv::plugin::SeqAfterSave(fresh.modifySeq);
    // Hands the new heartbeat and idle lock times to this client's own context at once, without
    // waiting for another login.
    if (context) {
      context->keepAliveSeconds = fresh.heartTime;
      context->idleLockMinutes = fresh.operatorIdle;
    }
    // The other clients read the idle lock time at their login: said with the success.
    const bool idleChanged = fresh.operatorIdle != stored.operatorIdle;
    // Has to come after idleChanged is worked out, which needs the old idle time. From here on the
    // saved record is what later comparisons and restores go by.
    stored = fresh;
    // Stays set for the life of the form, even if a later save fails; reject turns it into the
    // modal result.
    saved = true;
    if (idleChanged)
      Box(this, LangText(kTextStored) + "\n" + LangText(kTextIdleForOthers), vcl::MB_OK);
    else
      Box(this, kTextStored, vcl::MB_OK);
  } else {
    Box(this, kTextNotStored, vcl::MB_OK);
    // Puts the last known record back on screen, so the boxes do not show values that were not
    // saved.
    showRecord();
  }
}

void TSysParameterForm::refuseField(QWidget* control, const QLabel* label, unsigned textId) {
  refuseField(control, label, LoadLangString(textId));
}

// Returns true when the value was refused and the box has been shown, so callers only need to
// return. Both bounds are allowed: for the heartbeat 2 and 60 pass, 1 and 61 do not. The highest
// status polling time is a limit in seconds divided by 60 without remainder; the 65535 seconds
// named in the cycle caption give 1092 minutes, as the polling caption says.
bool TSysParameterForm::refusedRange(long long low, long long high, QLineEdit* edit, const QLabel* label) {
  const long long value = qarv::plugin::LeadingNumber(edit->text());
  if (value >= low && value <= high) return false;
  // The bounds are passed as strings because the argument pattern is "%s%s".
  refuseField(edit, label, LoadLangFormat(kTextRange, "%s%s", std::to_string(low).c_str(), std::to_string(high).c_str()));
  return true;
}

void TSysParameterForm::refuseField(QWidget* control, const QLabel* label, const std::string& what) {
  // The page that holds the field shows under the box, and the box names page and field.
  qarv::plugin::FocusRefused(control);
  // The numbers follow the order in which the constructor added the tabs, base page first. A third
  // page would need a case of its own, as everything outside the base page counts as page 1.
  const int page = BaseParameter->isAncestorOf(control) ? 0 : 1;
  // Captions may end in a colon, plain or full-width (U+FF1A), which would look odd inside a
  // sentence. "Password: " is trimmed to "Password:" and then cut to "Password".
  QString field = label->text().trimmed();
  while (field.endsWith(':') || field.endsWith(QChar(0xFF1A))) field.chop(1);
  // The temporary strings behind the c_str pointers live until the end of this statement, so the
  // formatting has to stay within the one call.
  const std::string text =
      LoadLangFormat(kTextOnPage, "%s%s%s", PageControl1->tabText(page).toStdString().c_str(),
                     field.trimmed().toStdString().c_str(), what.c_str());
  Box(this, QString::fromStdString(text), vcl::MB_OK);
}

void TSysParameterForm::btnCancelClick() { reject(); }

// Cancelling after a successful save still reports mrOk, which tells the opener that the
// parameters have changed. Edits made since that save are dropped.
void TSysParameterForm::reject() { SetModalResult(saved ? vcl::mrOk : vcl::mrCancel); }

void TSysParameterForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, kHelpKey); }

}  // namespace qarv::admin
