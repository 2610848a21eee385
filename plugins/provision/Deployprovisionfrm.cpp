/*
 * Deploys one configuration template to a list of devices through a dialog of two pages: the first
 * picks the template and the devices, the second names the task and sets its time. templates maps
 * a name to its record and the combo shows those names, so the two are filled together and the
 * current text is the key back to the record. The devices live in the rows of ListView1 alone, and
 * btnFinishClick reads their ids back from column 1. It checks the input, sends one request and
 * closes the dialog when the result is 1.
 */
#include "plugins/provision/Deployprovisionfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/Selectdevicefrm.h"
#include "plugins/common/list_keys.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/edit_checks.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"
#include "plugins/common/form_text.h"
#include "plugins/provision/content_forms.h"
#include "plugins/provision/deploy_task_requests.h"
#include "plugins/provision/dialog_parts.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/provision_messages.h"
#include "plugins/provision/template_requests.h"

namespace qarv::provision {

using provision_forms::Box;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;
using qarv::plugin::Utf8;

namespace {
constexpr unsigned kTextSelectionReplaces = 46038;
constexpr unsigned kTextTemplateGone = 46039;
}  // namespace

TDeployProvisionForm::TDeployProvisionForm(QWidget* owner, PluginContext* ctx)
    : vcl::ModalForm(owner), pickerContext(ctx), context(ctx) {
  setObjectName("DeployProvisionForm");
  // Wide enough for the nine device columns.
  resize(900, 480);
  // The stack shows the first page added, so the dialog opens on SelectDeployDev. The pages are
  // made without a parent because addWidget hands them to the stack, which then owns them.
  PageControl1 = new QStackedWidget(this);
  SelectDeployDev = new QWidget;
  SetTaskProperty = new QWidget;
  PageControl1->addWidget(SelectDeployDev);
  PageControl1->addWidget(SetTaskProperty);

  SelectConfigTemplate = new QGroupBox(SelectDeployDev);
  lbName = new QLabel(SelectConfigTemplate);
  combName = new QComboBox(SelectConfigTemplate);
  combName->setObjectName("combName");
  btnConfigTempLib = new QPushButton(SelectConfigTemplate);
  lbDesc = new QLabel(SelectConfigTemplate);
  memDesc = new QPlainTextEdit(SelectConfigTemplate);
  memDesc->setEnabled(false);
  memDesc->setFixedHeight(52);
  auto* tgrid = new QGridLayout(SelectConfigTemplate);
  tgrid->addWidget(lbName, 0, 0);
  tgrid->addWidget(combName, 0, 1);
  tgrid->addWidget(btnConfigTempLib, 0, 2);
  tgrid->addWidget(lbDesc, 1, 0, Qt::AlignTop);
  tgrid->addWidget(memDesc, 1, 1, 1, 2);
  tgrid->setColumnStretch(1, 1);

  DeployDev = new QGroupBox(SelectDeployDev);
  btnSelectDevice = new QPushButton(DeployDev);
  btnSelectDevice->setObjectName("btnSelectDevice");
  btnRemove = new QPushButton(DeployDev);
  btnRemoveAll = new QPushButton(DeployDev);
  lblTotal = new QLabel(DeployDev);
  // The count is kept by hand: code that adds or removes rows of ListView1 has to rewrite lblSum
  // itself.
  lblSum = new QLabel(QStringLiteral("0"), DeployDev);
  ListView1 = new QTreeWidget(DeployDev);
  ListView1->setObjectName("ListView1");
  ListView1->setRootIsDecorated(false);
  ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  qarv::plugin::KeepCurrentRow(ListView1);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* drow = new QHBoxLayout;
  drow->addWidget(btnSelectDevice);
  drow->addWidget(btnRemove);
  drow->addWidget(btnRemoveAll);
  drow->addStretch(1);
  drow->addWidget(lblTotal);
  drow->addWidget(lblSum);
  // Picking again starts the list afresh: the form says so where the operator picks.
  lblReplaces = new QLabel(DeployDev);
  lblReplaces->setObjectName("lblReplaces");
  lblReplaces->setWordWrap(true);
  auto* dcol = new QVBoxLayout(DeployDev);
  dcol->addLayout(drow);
  dcol->addWidget(lblReplaces);
  dcol->addWidget(ListView1, 1);
  btnNext = new QPushButton(SelectDeployDev);
  btnNext->setObjectName("btnNext");
  btnCancel = new QPushButton(SelectDeployDev);
  auto* p1buttons = new QHBoxLayout;
  p1buttons->addStretch(1);
  p1buttons->addWidget(btnNext);
  p1buttons->addWidget(btnCancel);
  auto* p1 = new QVBoxLayout(SelectDeployDev);
  p1->addWidget(SelectConfigTemplate);
  p1->addWidget(DeployDev, 1);
  p1->addLayout(p1buttons);

  groupSet = new QGroupBox(SetTaskProperty);
  lblTaskName = new QLabel(groupSet);
  edtTaskName = new QLineEdit(groupSet);
  edtTaskName->setObjectName("edtTaskName");
  auto* mark = new QLabel(QStringLiteral("*"), groupSet);
  mark->setStyleSheet(QStringLiteral("color: red;"));
  lblTaskType = new QLabel(groupSet);
  lblProvision = new QLabel(groupSet);
  lblDispatchType = new QLabel(groupSet);
  combDispatchWay = new QComboBox(groupSet);
  lblDispatchTime = new QLabel(groupSet);
  combDispatchTime = new QComboBox(groupSet);
  edtTime = new QLineEdit(groupSet);
  edtTime->setMaxLength(30);
  lblTime = new QLabel(groupSet);
  lblTaskDesc = new QLabel(groupSet);
  memTaskDesc = new QPlainTextEdit(groupSet);
  auto* sgrid = new QGridLayout(groupSet);
  sgrid->addWidget(lblTaskName, 0, 0);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(edtTaskName, 1);
  nameRow->addWidget(mark);
  sgrid->addLayout(nameRow, 0, 1, 1, 2);
  sgrid->addWidget(lblTaskType, 1, 0);
  sgrid->addWidget(lblProvision, 1, 1, 1, 2);
  sgrid->addWidget(lblDispatchType, 2, 0);
  sgrid->addWidget(combDispatchWay, 2, 1, 1, 2);
  sgrid->addWidget(lblDispatchTime, 3, 0);
  sgrid->addWidget(combDispatchTime, 3, 1);
  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(edtTime, 1);
  timeRow->addWidget(lblTime);
  sgrid->addLayout(timeRow, 3, 2);
  sgrid->addWidget(lblTaskDesc, 4, 0, Qt::AlignTop);
  sgrid->addWidget(memTaskDesc, 4, 1, 1, 2);
  sgrid->setColumnStretch(1, 1);
  sgrid->setColumnStretch(2, 1);
  btnPrevious = new QPushButton(SetTaskProperty);
  btnFinish = new QPushButton(SetTaskProperty);
  btnFinish->setObjectName("btnFinish");
  btnSetCancel = new QPushButton(SetTaskProperty);
  auto* p2buttons = new QHBoxLayout;
  p2buttons->addStretch(1);
  p2buttons->addWidget(btnPrevious);
  p2buttons->addWidget(btnFinish);
  p2buttons->addWidget(btnSetCancel);
  auto* p2 = new QVBoxLayout(SetTaskProperty);
  p2->addWidget(groupSet, 1);
  p2->addLayout(p2buttons);
  auto* all = new QVBoxLayout(this);
  all->addWidget(PageControl1);

  // Without a language library the built-in English texts of the same ids.
  setWindowTitle(LangText(46010));
  SelectConfigTemplate->setTitle(LangText(46011));
  lbName->setText(LangText(45003));
  lbDesc->setText(LangText(45024));
  DeployDev->setTitle(LangText(46012));
  btnSelectDevice->setText(LangText(46013));
  btnRemove->setText(LangText(46014));
  btnRemoveAll->setText(LangText(46015));
  lblReplaces->setText(LangText(kTextSelectionReplaces));
  btnConfigTempLib->setText(LangText(45001));
  lblTotal->setText(LangText(12));
  // The nine headers, the nine widths and the columns AddDeviceRow writes share one order. Column
  // 1 holds the device id that btnFinishClick reads back, so it cannot be moved or reformatted on
  // its own.
  ListView1->setHeaderLabels({LangText(46009), LangText(46001), LangText(46002), LangText(46003), LangText(46004),
                              LangText(46005), LangText(46006), LangText(46007), LangText(46008)});
  const int widths[] = {50, 45, 130, 65, 130, 110, 130, 80, 90};
  for (int c = 0; c < 9; ++c) ListView1->setColumnWidth(c, widths[c]);
  btnNext->setText(LangText(46018));
  btnCancel->setText(LangText(46017));
  btnSetCancel->setText(LangText(46017));
  groupSet->setTitle(LangText(46021));
  lblTaskName->setText(LangText(46022));
  lblTaskType->setText(LangText(46023));
  lblProvision->setText(LangText(47034));
  lblDispatchType->setText(LangText(46024));
  lblDispatchTime->setText(LangText(46025));
  lblTime->setText(LangText(46027));
  lblTaskDesc->setText(LangText(46026));
  btnPrevious->setText(LangText(46019));
  btnFinish->setText(LangText(46020));
  combDispatchWay->addItems({LangText(47046), LangText(47047)});
  combDispatchTime->addItems({LangText(47048), LangText(47049)});
  provision_forms::DigitsOnly(edtTime);
  // Both dispatch combos start at index 0, and filling them does not emit activated, so the
  // matching state of the edit is set here.
  setTimeEditable(false);

  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });
  // activated comes from the operator's choice, not from setCurrentIndex; fillTemplateList and
  // reloadTemplates therefore call showDescription themselves.
  connect(combName, &QComboBox::activated, this, [this] { combNameChange(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnPrevious, &QPushButton::clicked, this, [this] { btnPreviousClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(btnSetCancel, &QPushButton::clicked, this, [this] { btnSetCancelClick(); });
  connect(btnFinish, &QPushButton::clicked, this, [this] { btnFinishClick(); });
  connect(btnSelectDevice, &QPushButton::clicked, this, [this] { btnSelectDeviceClick(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
  connect(btnRemoveAll, &QPushButton::clicked, this, [this] { btnRemoveAllClick(); });
  connect(combDispatchWay, &QComboBox::activated, this, [this] { combDispatchWayChange(); });
  connect(combDispatchTime, &QComboBox::activated, this, [this] { combDispatchTimeChange(); });
  connect(btnConfigTempLib, &QPushButton::clicked, this, [this] { btnConfigTempLibClick(); });

  const std::string h = context->hubHost;
  const int p = context->hubPort;
  // The query comes after the connects, so when it fails the dialog still opens with an empty
  // combo: btnConfigTempLib can load the templates again, and until then btnFinishClick refuses
  // for want of a template.
  if (!CallOffGuiThread([&] { return queryConfigTemplateMapRequest(h, p, templates); })) return;
  fillTemplateList();
}

// A template name handed over in the context is preselected and the combo locked to it. findText
// returns -1 for a name that is not in the list, which leaves the combo without a choice and the
// description empty. With no name handed over the first template is taken.
void TDeployProvisionForm::fillTemplateList() {
  if (templates.empty()) {
    Box(this, 46035, vcl::MB_OK);
    return;
  }
  for (const auto& [name, t] : templates) combName->addItem(QText(name));
  const QString handed = QText(context->deployTemplateName);
  if (!handed.isEmpty()) {
    combName->setCurrentIndex(combName->findText(handed));
    combName->setEnabled(false);
  } else {
    combName->setCurrentIndex(0);
  }
  showDescription();
}

// The combo's text goes back to UTF-8 to serve as the key of templates. At index -1 the text is
// empty, and the index check keeps that from being taken for a name.
void TDeployProvisionForm::showDescription() {
  memDesc->clear();
  auto it = templates.find(Utf8(combName->currentText()));
  if (combName->currentIndex() >= 0 && it != templates.end()) memDesc->setPlainText(QText(it->second.description));
}

void TDeployProvisionForm::combNameChange() { showDescription(); }
void TDeployProvisionForm::btnNextClick() { PageControl1->setCurrentWidget(SetTaskProperty); }
void TDeployProvisionForm::btnPreviousClick() { PageControl1->setCurrentWidget(SelectDeployDev); }
void TDeployProvisionForm::btnCancelClick() { SetModalResult(vcl::mrCancel); }
void TDeployProvisionForm::btnSetCancelClick() { SetModalResult(vcl::mrCancel); }

void TDeployProvisionForm::btnSelectDeviceClick() {
  provision_forms::RunDevicePicker(this, pickerContext, [this](TSelectDeviceForm& picker) {
    // A new choice replaces the whole list.
    ListView1->clear();
    lblSum->setText(QStringLiteral("0"));
    ListView1->setUpdatesEnabled(false);
    for (const DeviceData& d : picker.TickedDevices()) AddDeviceRow(d, picker.GetGroupName(d.groupId));
    // Name and serial as long as the rows hold them (20-character serials would all read alike).
    for (int column : {2, 4}) ListView1->resizeColumnToContents(column);
    ListView1->setUpdatesEnabled(true);
    lblSum->setText(QString::number(ListView1->topLevelItemCount()));
  });
}

void TDeployProvisionForm::AddDeviceRow(const DeviceData& d, const std::string& groupText) {
  // Made with the tree as parent, the item appends itself as the last row and belongs to the tree,
  // so it needs no add call and no delete of its own.
  auto* item = new QTreeWidgetItem(ListView1);
  item->setIcon(0, provision_forms::DeviceStatusImage(d.status));
  item->setText(1, QString::number(d.id));
  item->setText(2, QText(d.deviceName));
  item->setToolTip(2, QText(d.deviceName));
  item->setText(3, QText(d.oui));
  item->setText(4, QText(d.serialNumber));
  item->setToolTip(4, QText(d.serialNumber));
  item->setText(5, QText(d.ipAddress));
  item->setText(6, QText(d.manufacturer));
  item->setText(7, QText(d.productClass));
  item->setText(8, QText(groupText));
}

void TDeployProvisionForm::btnRemoveClick() {
  if (Box(this, 7, vcl::MB_YESNO) != vcl::IDYES) return;
  const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
  if (selected.isEmpty()) {
    Box(this, 5, vcl::MB_OK);
    return;
  }
  // Deleting an item also takes it out of the tree. selected is a list of its own, so it does not
  // change while the items go.
  qDeleteAll(selected);
  lblSum->setText(QString::number(ListView1->topLevelItemCount()));
}

void TDeployProvisionForm::btnRemoveAllClick() {
  if (Box(this, 7, vcl::MB_YESNO) != vcl::IDYES) return;
  ListView1->clear();
  lblSum->setText(QString::number(ListView1->topLevelItemCount()));
}

// The enabled state is more than looks: btnFinishClick takes an enabled edit as the sign of a
// delayed task. The base colour follows by hand, white when on and the button colour when off, so
// a locked edit also looks locked.
void TDeployProvisionForm::setTimeEditable(bool on) {
  edtTime->setEnabled(on);
  QPalette p = edtTime->palette();
  p.setColor(QPalette::Base, on ? QColor(Qt::white) : p.color(QPalette::Button));
  edtTime->setPalette(p);
}

// The two combos mirror each other: index 1 here sets combDispatchTime to 1 and opens the edit,
// index 0 sets it to 0 and locks the edit. setCurrentIndex does not emit activated, so
// combDispatchTimeChange is not called back and the pair cannot loop.
void TDeployProvisionForm::combDispatchWayChange() {
  const bool later = combDispatchWay->currentIndex() != 0;
  combDispatchTime->setCurrentIndex(later ? 1 : 0);
  setTimeEditable(later);
}

void TDeployProvisionForm::combDispatchTimeChange() {
  const bool later = combDispatchTime->currentIndex() != 0;
  combDispatchWay->setCurrentIndex(later ? 1 : 0);
  setTimeEditable(later);
}

void TDeployProvisionForm::btnFinishClick() {
  if (ListView1->topLevelItemCount() == 0) {
    Box(this, 46033, vcl::MB_OK);
    return;
  }
  // Trimmed before the empty check, so a name of blanks alone is refused; the length check and the
  // task get the trimmed form too.
  const std::string name = qarv::plugin::TrimText(edtTaskName->text());
  if (name.empty()) {
    Box(this, 46034, vcl::MB_OK);
    edtTaskName->setFocus();
    return;
  }
  // The module's limit, in bytes, said here rather than cut silently by the edit.
  if (provision_forms::refuseLongTaskName(this, edtTaskName, name, vcl::MB_OK)) return;
  // True means the number was refused. A locked edit is skipped, as its text is not used; the
  // bounds are the same 1 to 43200 as in the software deploy dialog.
  if (edtTime->isEnabled() && checkWholeEditRange(1, 43200, edtTime)) return;
  // Looks the template up by name, for its id. chosen points into templates, so it must not be
  // used after reloadTemplates has cleared the map.
  auto chosen = templates.find(Utf8(combName->currentText()));
  if (combName->currentIndex() < 0 || chosen == templates.end()) {
    // No template: nothing to deploy.
    Box(this, 46035, vcl::MB_OK);
    combName->setFocus();
    return;
  }
  DeployTemp task;
  task.name = name;
  task.templateName = chosen->first;
  task.type = 0;
  task.dispatchWay = combDispatchWay->currentIndex();
  // A delayed task takes the number, which has passed the range check; otherwise the combo's index
  // goes in, which the coupled handlers keep at 0 while the edit is locked. So 90 typed gives 90,
  // and dispatch way 0 gives 0.
  task.dispatchTime = edtTime->isEnabled() ? edtTime->text().toInt() : combDispatchTime->currentIndex();
  task.creator = context->loginName;
  task.description = Utf8(memTaskDesc->toPlainText());
  task.templateId = chosen->second.id;
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
    task.deviceIds.push_back(ListView1->topLevelItem(i)->text(1).toInt());
  const std::string h = context->hubHost, l = context->loginName;
  const int p = context->hubPort;
  // Result 1 is the one that closes the dialog. -1 sends the focus to the task name, kTemplateGone
  // reloads the templates, and another value gets a general text; in those cases the entered name,
  // time and devices stay.
  const int result = CallOffGuiThread([&] { return addConfigTaskRequest(h, p, l, task); });
  if (result == 1) {
    Box(this, 9, vcl::MB_OK);
    SetModalResult(vcl::mrOk);
  } else if (result == -1) {
    edtTaskName->setFocus();
    Box(this, 19, vcl::MB_OK);
  } else if (result == kTemplateGone) {
    // Deleted since it was chosen: say which, and offer only the templates that are left.
    provision_forms::BoxText(this, LoadLangFormat(kTextTemplateGone, "%s", task.templateName.c_str()),
                             vcl::MB_OK | vcl::MB_ICONWARNING);
    reloadTemplates();
    // The combo may be locked to a handed-over template that is now gone; unlocked, it lets the
    // operator choose another.
    combName->setEnabled(true);
    combName->setFocus();
  } else {
    Box(this, 8, vcl::MB_OK);
  }
}

void TDeployProvisionForm::btnConfigTempLibClick() {
  try {
    provision_forms::OpenTemplateLibrary(this, context);
  } catch (...) {
    // The library's own failure does not keep the list from being refreshed.
  }
  reloadTemplates();
}

// Refills the map and the combo and tries to keep the choice. Example: with "B" chosen out of A, B
// and C, and just A and C left, findText gives -1 and the first entry, A, is taken.
void TDeployProvisionForm::reloadTemplates() {
  // Read before the clear, which empties the current text.
  const std::string remembered = Utf8(combName->currentText());
  combName->clear();
  memDesc->clear();
  templates.clear();
  const std::string h = context->hubHost;
  const int p = context->hubPort;
  // The result is not looked at: when no template comes back the combo stays empty,
  // setCurrentIndex(0) leaves it at -1, and btnFinishClick refuses for want of a template.
  CallOffGuiThread([&] { return queryConfigTemplateMapRequest(h, p, templates); });
  for (const auto& [name, t] : templates) combName->addItem(QText(name));
  const int at = combName->findText(QText(remembered));
  combName->setCurrentIndex(at >= 0 ? at : 0);
  showDescription();
}

void TDeployProvisionForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, 59033); }

}  // namespace qarv::provision
