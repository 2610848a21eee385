/*
 * Shows the software records in a virtual list and runs the commands on them. Records read from
 * the hub go into softwareRecords, rebuildCache points the shared cache at them, and
 * RefreshSoftwareList gives the model the new row count; the model then asks lvSoftwareData for
 * each cell. Rows are looked up through the cache, not through the vector, since a query reorders
 * the cache alone. Commands that need a record start with noSelection and then take
 * SelectedRecord. A change of the records must therefore go in this order: clear the cache, change
 * the vector, rebuild the cache, refresh the list.
 */
#include "plugins/provision/Devsoftwarelibraryfrm.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "plugins/host/langtext.h"
#include "plugins/host/plugin_launcher.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/admin/admin_requests.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/list_read.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"
#include "plugins/common/form_text.h"
#include "plugins/provision/Addsoftwarefrm.h"
#include "plugins/provision/Deploydevsoftwarefrm.h"
#include "plugins/provision/Deploytaskfrm.h"
#include "plugins/provision/Updownsoftwareprogress.h"
#include "plugins/provision/caches.h"
#include "plugins/provision/dialog_parts.h"
#include "plugins/provision/file_choice.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/show_child.h"
#include "plugins/provision/software_requests.h"
#include "plugins/provision/software_texts.h"

namespace qarv::provision {

using namespace qarv::admin;

using provision_forms::Box;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;
using qarv::plugin::Utf8;

// Builds the widgets first, then connects them, applies the operator's rights to the finished
// buttons and reads the library last, because the rights table holds button pointers and the
// refresh needs model_.
TDevSoftwareLibraryForm::TDevSoftwareLibraryForm(QWidget* owner, PluginContext* ctx)
    : vcl::ModalForm(owner), context(ctx) {
  resize(760, 520);
  setWindowTitle(LangText(50001));
  gbQuery = new QGroupBox(LangText(50002), this);
  lblSoftwareName = new QLabel(LangText(50003), gbQuery);
  edtSoftwareName = new QLineEdit(gbQuery);
  btnQuery = new QPushButton(LangText(50004), gbQuery);
  btnReset = new QPushButton(LangText(50005), gbQuery);
  auto* query = new QHBoxLayout(gbQuery);
  query->addWidget(lblSoftwareName);
  query->addWidget(edtSoftwareName, 1);
  query->addWidget(btnQuery);
  query->addWidget(btnReset);

  gbSoftware = new QGroupBox(LangText(50006), this);
  btnAdd = new QPushButton(LangText(50007), gbSoftware);
  btnModify = new QPushButton(LangText(50008), gbSoftware);
  btnExport = new QPushButton(LangText(50009), gbSoftware);
  btnRemove = new QPushButton(LangText(50010), gbSoftware);
  btnRefresh = new QPushButton(LangText(50011), gbSoftware);
  btnViewDeployTask = new QPushButton(LangText(50021), gbSoftware);
  btnDeploy = new QPushButton(LangText(50012), gbSoftware);
  auto* commands = new QHBoxLayout;
  for (QPushButton* b : {btnAdd, btnModify, btnExport, btnRemove, btnRefresh}) commands->addWidget(b);
  commands->addStretch(1);
  commands->addWidget(btnViewDeployTask);
  commands->addWidget(btnDeploy);
  lvSoftware = new QTableView(gbSoftware);
  // The model stores no text: it calls back for a cell when the view needs one, so a changed
  // record shows after a repaint without being copied into the model.
  model_ = new vcl::VirtualListModel({LangText(50013), LangText(50014), LangText(50015), LangText(50016),
                                      LangText(50017)},
                                     [this](int row, int column) { return lvSoftwareData(row, column); }, this);
  lvSoftware->setModel(model_);
  lvSoftware->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvSoftware->setSelectionMode(QAbstractItemView::SingleSelection);
  lvSoftware->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvSoftware->verticalHeader()->hide();
  lvSoftware->verticalHeader()->setDefaultSectionSize(lvSoftware->fontMetrics().height() + 6);
  lvSoftware->horizontalHeader()->setStretchLastSection(true);
  const int widths[] = {150, 100, 100, 130, 150};
  for (int c = 0; c < 5; ++c) lvSoftware->setColumnWidth(c, widths[c]);
  auto* listBox = new QVBoxLayout(gbSoftware);
  listBox->addLayout(commands);
  listBox->addWidget(lvSoftware, 1);
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbQuery);
  all->addWidget(gbSoftware, 1);

  connect(btnQuery, &QPushButton::clicked, this, [this] { btnQueryClick(); });
  connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnModify, &QPushButton::clicked, this, [this] { btnModifyClick(); });
  connect(btnExport, &QPushButton::clicked, this, [this] { btnExportClick(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(btnViewDeployTask, &QPushButton::clicked, this, [this] { btnViewDeployTaskClick(); });
  connect(btnDeploy, &QPushButton::clicked, this, [this] { btnDeployClick(); });
  connect(lvSoftware, &QTableView::doubleClicked, this, [this] { lvSoftwareDblClick(); });
  qarv::plugin::BindFormHelp(this, [this] { FormHelp(); });

  const std::pair<const char*, QPushButton*> rights[] = {{"CFG_SOFT_ADD", btnAdd},    {"CFG_SOFT_MOD", btnModify},
                                                         {"CFG_SOFT_DEL", btnRemove}, {"CFG_SOFT_EX", btnExport},
                                                         {"CFG_SOFT_DP", btnDeploy},  {"CFG_SOFT_FRESH", btnRefresh}};
  // Six commands depend on a right. Query, reset and the deploy task list are not in the table, so
  // they are left as built.
  for (const auto& [right, control] : rights) rightsTable.emplace(right, TMenuTable{control, 2});
  ApplyOperatorRights(rightsTable, context->rightIds);

  const std::string host = context->hubHost;
  const int port = context->hubPort;
  // Read into a local list first, so a read that fails half way cannot leave part of its rows in
  // softwareRecords.
  std::vector<SoftwareData> list;
  // A failed list at the opening shows an empty library.
  if (qarv::plugin::ReadListForForm(this, [&] { return querySoftwareListRequest(host, port, list) != 0; }))
    softwareRecords = list;
  rebuildCache();
  RefreshSoftwareList();
}

// The body of a destructor runs before the members are destroyed, so the shared cache drops its
// pointers while softwareRecords still exists.
TDevSoftwareLibraryForm::~TDevSoftwareLibraryForm() { GSoftwareDeque::getInstance()->clear(); }

// Takes the address of each record in vector order, so call it only when the vector has its final
// size. It also undoes the order a query left behind. It takes no lock itself; AppendRecord and
// btnRemoveClick hold the cache's lock around it.
void TDevSoftwareLibraryForm::rebuildCache() {
  SoftwareDeque& cache = GSoftwareDeque::getInstance()->softwareDeque;
  cache.clear();
  for (SoftwareData& r : softwareRecords) cache.push_back(&r);
}

// The repaint is needed besides the count: after a query or a modification the number of rows is
// the same but their texts may differ.
void TDevSoftwareLibraryForm::RefreshSoftwareList() {
  model_->setItemCount(static_cast<int>(GSoftwareDeque::getInstance()->softwareDeque.size()));
  model_->repaint();
}

// A row outside the cache gives an empty text, which covers a view that still asks for old rows
// after the cache has shrunk and before the model got its new count.
QString TDevSoftwareLibraryForm::lvSoftwareData(int row, int column) const {
  const SoftwareDeque& cache = GSoftwareDeque::getInstance()->softwareDeque;
  if (row < 0 || row >= static_cast<int>(cache.size())) return {};
  const SoftwareData& s = *cache[static_cast<std::size_t>(row)];
  switch (column) {
    case 0: return QText(s.name);
    case 1: return SoftwareTypeText(s.type);
    case 2: return QText(s.version);
    case 3: return QText(s.suitableDeviceType);
    case 4: return LocalTimeText(s.modifyTime);
    default: return {};
  }
}

// The row indexes the cache, since after a query row 0 need not be the first record. The pointer
// leads into softwareRecords and holds only until that vector next changes, so callers that open a
// dialog copy the record first.
SoftwareData* TDevSoftwareLibraryForm::SelectedRecord() {
  const QModelIndexList rows = lvSoftware->selectionModel()->selectedRows();
  const SoftwareDeque& cache = GSoftwareDeque::getInstance()->softwareDeque;
  if (rows.isEmpty() || rows.first().row() >= static_cast<int>(cache.size())) return nullptr;
  return cache[static_cast<std::size_t>(rows.first().row())];
}

// True means that nothing is selected and the operator has been told, so the caller just returns.
// `icon` is added to the message box flags; 0 shows the box without an icon.
bool TDevSoftwareLibraryForm::noSelection(unsigned icon) {
  if (SelectedRecord()) return false;
  Box(this, 5, vcl::MB_OK | icon);
  return true;
}

// The cache is emptied before push_back because a growing vector may move its records and leave
// the old pointers dangling. The list on screen is not updated here: btnAddClick refreshes it
// after its dialog has closed.
void TDevSoftwareLibraryForm::AppendRecord(const SoftwareData& record) {
  GSoftwareDeque* cache = GSoftwareDeque::getInstance();
  cache->lock();
  cache->clear();
  softwareRecords.push_back(record);
  rebuildCache();
  cache->unlock();
}

std::vector<int> TDevSoftwareLibraryForm::RecordIds() const {
  std::vector<int> ids;
  for (const SoftwareData& r : softwareRecords) ids.push_back(r.id);
  return ids;
}

// A double click stands for the modify button only while that button is not hidden, so the list
// offers no second way to a command the form does not show.
void TDevSoftwareLibraryForm::lvSoftwareDblClick() {
  if (!btnModify->isHidden()) btnModifyClick();
}

// Moves the matching records to the top of the list and hides none of the others. The match is a
// case-sensitive search for the typed text anywhere in the name.
void TDevSoftwareLibraryForm::btnQueryClick() {
  const std::string wanted = Utf8(edtSoftwareName->text());
  if (wanted.empty()) {
    Box(this, 30105, vcl::MB_OK | vcl::MB_ICONINFORMATION);
    return;
  }
  SoftwareDeque& cache = GSoftwareDeque::getInstance()->softwareDeque;
  std::size_t found = 0;
  for (std::size_t i = 0; i < cache.size(); ++i) {
    if (cache[i]->name.find(wanted) == std::string::npos) continue;
    // `found` is never greater than `i`, so the entry swapped back to `i` has already been tested.
    // With A, fw1, B, fw2 and the text "fw", the steps give fw1, A, B, fw2 and then fw1, fw2, B,
    // A: matches keep their order, the others may not.
    std::swap(cache[i], cache[found]);
    ++found;
  }
  // Without a match no swap took place, so the order and the selection stay as they were.
  if (found == 0) {
    Box(this, 50018, vcl::MB_OK | vcl::MB_ICONINFORMATION);
    return;
  }
  // The selection belongs to a row number, and after the swaps that row may hold another record;
  // keeping it would aim the next command at the wrong software.
  lvSoftware->clearSelection();
  RefreshSoftwareList();
}

// Empties the field only. The order left by a query stays until the cache is next rebuilt.
void TDevSoftwareLibraryForm::btnResetClick() { edtSoftwareName->clear(); }

void TDevSoftwareLibraryForm::btnRefreshClick() {
  const std::string host = context->hubHost;
  const int port = context->hubPort;
  std::vector<SoftwareData> list;
  // What the library showed stays until a read came whole.
  if (!qarv::plugin::ReadListForForm(this, [&] { return querySoftwareListRequest(host, port, list) != 0; })) return;
  lvSoftware->clearSelection();
  // Cleared before the assignment, which replaces or frees the records the cache points to.
  GSoftwareDeque::getInstance()->clear();
  softwareRecords = list;
  rebuildCache();
  RefreshSoftwareList();
}

void TDevSoftwareLibraryForm::btnAddClick() {
  auto* form = new TAddSoftwareForm(nullptr, context);
  form->setWindowTitle(LangText(51001));
  ShowChild(AddSoftwareForm, form);
  RefreshSoftwareList();
}

void TDevSoftwareLibraryForm::btnModifyClick() {
  if (noSelection(0)) return;
  // A copy, because the record's address would not survive a change of softwareRecords while the
  // dialog is open.
  const SoftwareData r = *SelectedRecord();
  auto* form = new TAddSoftwareForm(nullptr, context);
  form->setWindowTitle(LangText(51002));
  form->softwareId = r.id;
  form->edtSoftwareName->setText(QText(r.name));
  form->edtSoftwareType->setText(SoftwareTypeText(r.type));
  form->edtVersion->setText(QText(r.version));
  form->edtSuitableDevice->setText(QText(r.suitableDeviceType));
  // The times go over twice: as raw values for the dialog to keep, and below as local time text
  // for display.
  form->storageTime = r.storageTime;
  form->modifyTime = r.modifyTime;
  form->edtStorageTime->setText(LocalTimeText(r.storageTime));
  form->edtModifyTime->setText(LocalTimeText(r.modifyTime));
  form->memDesc->setPlainText(QText(r.description));
  form->btnSelect->hide();
  ShowChild(AddSoftwareForm, form);
  RefreshSoftwareList();
}

void TDevSoftwareLibraryForm::btnRemoveClick() {
  if (noSelection(0)) return;
  const SoftwareData* r = SelectedRecord();
  // The id is copied out because `r` points into the vector that is changed below. Host, port and
  // login are copied too, so the call off the GUI thread does not read the context.
  const int id = r->id;
  const std::string host = context->hubHost, login = context->loginName;
  const int port = context->hubPort;
  const std::vector<int> ids{id};
  // The hub deletes first; on a 0 answer the records and the list stay as they were.
  if (CallOffGuiThread([&] { return deleteSoftwareRequest(host, port, login, ids); }) == 0) return;
  GSoftwareDeque* cache = GSoftwareDeque::getInstance();
  cache->lock();
  cache->clear();
  for (auto it = softwareRecords.begin(); it != softwareRecords.end(); ++it) {
    if (it->id != id) continue;
    // Erasing moves the later records down one place: of three records, removing the second puts
    // the third at its address. The old pointers would then name the wrong records, hence the full
    // rebuild. The loop must stop here, as `it` is no longer valid.
    softwareRecords.erase(it);
    break;
  }
  rebuildCache();
  cache->unlock();
  lvSoftware->clearSelection();
  RefreshSoftwareList();
}

void TDevSoftwareLibraryForm::btnExportClick() {
  if (noSelection(0)) return;
  const SoftwareData r = *SelectedRecord();
  const QString chosen = provision_forms::ChooseFile(this, provision_forms::FileChoice::Save, QText(r.name));
  if (chosen.isEmpty()) return;
  // The path as chosen: file names differ by case here.
  exportFileName = Utf8(chosen);
  if (QFileInfo::exists(chosen)) {
    const QString ask = QString::fromStdString(LoadLangFormat(40206, "%s", exportFileName.c_str()));
    if (provision_forms::BoxText(nullptr, ask, vcl::MB_OKCANCEL | vcl::MB_ICONQUESTION) != vcl::IDOK) return;
    // The file is replaced only once the whole image has come.
  }
  SoftwareTransfer job{context->hubHost, context->hubPort, context->loginName, exportFileName, r};
  // A child that cannot be made or shown is destroyed and its error shown; one that ran reports.
  bool ran = false;
  int result = 0;
  ShowingErrors([&] {
    auto* form = new TUpdownSoftwareProgressForm(nullptr, 1, job);
    form->setWindowTitle(LangText(52002));
    return ShowChild(UpdownSoftwareProgressForm, form, [&](TUpdownSoftwareProgressForm& f, int) {
      ran = true;
      result = f.result;
    });
  });
  if (ran && result != 1) Box(this, 8, vcl::MB_OK | vcl::MB_ICONWARNING);
}

void TDevSoftwareLibraryForm::btnDeployClick() {
  const std::string host = context->hubHost;
  const int port = context->hubPort;
  SystemParam param;
  // Checked before the selection: with a file status of 1 the operator is offered the system
  // parameter form and the deployment ends here, whatever the answer. A failed query does not stop
  // the deployment.
  if (CallOffGuiThread([&] { return querySystemParamRequest(host, port, param); }) == 1 && param.fileStatus == 1) {
    if (Box(this, 26, vcl::MB_YESNO | vcl::MB_ICONINFORMATION) == vcl::IDYES)
      LaunchPluginForm("admin_gui.so", "CreateSysParameterForm", qarv::plugin::LanguageModule(), nullptr, context);
    return;
  }
  if (noSelection(vcl::MB_ICONINFORMATION)) return;
  SoftwareData r = *SelectedRecord();
  // Only the copy given to the deploy dialog gets size 0; the library's record keeps its own.
  r.size = 0;
  auto* form = new TDeployDevSoftwareForm(nullptr, context);
  form->PresetSoftware(r);
  ShowChild(DeployDevSoftwareForm, form);
  RefreshSoftwareList();
}

void TDevSoftwareLibraryForm::btnViewDeployTaskClick() {
  hide();
  // Null until the constructor has succeeded, so the delete below does nothing when it throws.
  // DeployTaskForm is reset before the delete, so it never points to a destroyed form.
  TDeployTaskForm* form = nullptr;
  try {
    form = new TDeployTaskForm(nullptr, context);
    DeployTaskForm = form;
    form->ShowModal();
  } catch (...) {
    // The task list's own failure is not shown; the library closes all the same.
  }
  DeployTaskForm = nullptr;
  delete form;
  SetModalResult(vcl::mrOk);
}

void TDevSoftwareLibraryForm::FormHelp() { qarv::plugin::ShowPluginFormHelp(context, 59028); }

}  // namespace qarv::provision
