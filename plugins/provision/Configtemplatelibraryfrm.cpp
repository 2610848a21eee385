/*
 * Shows the hub's configuration templates as a paged table and lets the operator filter them by
 * name, sort, add, change, delete, export and deploy them. The rows live in one shared deque of
 * record pointers: its first visibleCount entries are the listed ones, and currentPage with
 * pageSize says which slice the table draws. A read refills the deque, a query swaps the matches
 * to its front, a header click sorts the slice on screen, and an added template is moved to the
 * end of the listed part. The table keeps no copy of the texts; it asks ListView1Data for a cell
 * when it needs one. Code that changes the order or visibleCount must therefore bring the page up
 * to date afterwards, mostly through refreshSequence.
 */
#include "plugins/provision/Configtemplatelibraryfrm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "plugins/host/langtext.h"
#include "plugins/host/rights.h"
#include "platform/toolbelt/timetext.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/common/list_keys.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"
#include "plugins/common/list_read.h"
#include "plugins/common/paging.h"
#include "plugins/provision/Addprovisiontempaltefrm.h"
#include "plugins/provision/Deployprovisionfrm.h"
#include "plugins/provision/Deploytaskfrm.h"
#include "plugins/provision/caches.h"
#include "plugins/provision/form_parts.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/show_child.h"
#include "plugins/provision/template_requests.h"

namespace qarv::provision {

using namespace provision_forms;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;

namespace {

// The hidden last column carries the template id as text. The row actions read it back to find the
// record, because a row number stops naming the same template after a sort or a query.
constexpr int kIdColumn = 4;

// Enter in the page edit reaches the form as one call.
class EnterFilter : public QObject {
 public:
  EnterFilter(QObject* parent, std::function<void()> onEnter) : QObject(parent), onEnter_(std::move(onEnter)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        onEnter_();
        // Returning true ends the key here, so Enter in the page edit does not travel on to the
        // edit itself or to the dialog around it.
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> onEnter_;
};

// ListView1SelectItem compares the cell with these same two texts, so the text ids have to stay
// equal in both places. A type other than 0 or 1 gives an empty cell.
QString typeText(int type) {
  if (type == 0) return LangText(45040);
  if (type == 1) return LangText(45050);
  return {};
}

// A time of 0 counts as not set and shows as an empty cell instead of the start of the epoch.
QString timeText(int seconds) {
  if (seconds == 0) return {};
  char buffer[20] = {};
  gmt_datetime_to_string(seconds, buffer);
  return QString::fromUtf8(buffer);
}

// Returns a reference, so a swap, sort or rotate through it changes the order the table draws
// from.
TemplateDeque& order() { return GTemplateDeque::getInstance()->templateDeque; }

}  // namespace

namespace provision_forms {

// True means the text is too long and the caller should stop; the user has then been told and the
// focus is back in the edit. The limit counts UTF-8 bytes, not characters: with maxBytes 4, "éé"
// is 4 bytes and passes, while "ééa" is 5 and is refused. A widget that is neither of the two edit
// kinds counts as empty text.
bool checkEditLength(long long maxBytes, QWidget* edit) {
  QString text;
  if (auto* line = qobject_cast<QLineEdit*>(edit))
    text = line->text();
  else if (auto* memo = qobject_cast<QPlainTextEdit*>(edit))
    text = memo->toPlainText();
  if (static_cast<long long>(text.toUtf8().size()) <= maxBytes) return false;
  vcl::MessageBox(nullptr, QText(LoadLangFormat(18, "%lld", maxBytes)), LangText(1), vcl::MB_OK | vcl::MB_ICONWARNING);
  edit->setFocus();
  return true;
}

}  // namespace provision_forms

// The order of the steps matters: the controls exist before the access table points at them, the
// page state is reset before the first read fills it, and the handlers are connected last so that
// this setup does not trigger them.
TConfigTemplateLibraryForm::TConfigTemplateLibraryForm(QWidget* owner, PluginContext* context)
    : vcl::ModalForm(owner), context_(context) {
  qarv::plugin::BindFormHelp(this, [this] { qarv::plugin::ShowPluginFormHelp(context_, 59025); });
  setWindowTitle(QStringLiteral("Config Template Library"));
  resize(730, 466);

  GroupBox1 = new QGroupBox(QStringLiteral("Query Condition"), this);
  lblTemplateName = new QLabel(QStringLiteral("Template Name"), GroupBox1);
  editName = new QLineEdit(GroupBox1);
  editName->setMaxLength(30);
  lblTemplateType = new QLabel(QStringLiteral("Template Type"), GroupBox1);
  combType = new QComboBox(GroupBox1);
  combType->setMinimumWidth(150);
  btnQuery = new QPushButton(QStringLiteral("Query"), GroupBox1);
  btnReset = new QPushButton(QStringLiteral("Reset"), GroupBox1);
  auto* queryRow = new QHBoxLayout(GroupBox1);
  queryRow->addWidget(lblTemplateName);
  queryRow->addWidget(editName, 1);
  queryRow->addSpacing(12);
  queryRow->addWidget(lblTemplateType);
  queryRow->addWidget(combType, 1);
  queryRow->addSpacing(12);
  queryRow->addWidget(btnQuery);
  queryRow->addWidget(btnReset);

  GroupBox2 = new QGroupBox(QStringLiteral("Config Template Library"), this);
  btnAdd = new QPushButton(QStringLiteral("Add"), GroupBox2);
  btnModify = new QPushButton(QStringLiteral("Modify"), GroupBox2);
  btnRemove = new QPushButton(QStringLiteral("Delete"), GroupBox2);
  btnExport = new QPushButton(QStringLiteral("Export"), GroupBox2);
  btnRefresh = new QPushButton(QStringLiteral("Refresh"), GroupBox2);
  btnViewDeployTask = new QPushButton(QStringLiteral("Deploy Task List"), GroupBox2);
  btnDeploy = new QPushButton(QStringLiteral("Deploy"), GroupBox2);
  auto* buttonRow = new QHBoxLayout;
  for (QPushButton* b : {btnAdd, btnModify, btnRemove, btnExport, btnRefresh}) buttonRow->addWidget(b);
  buttonRow->addStretch(1);
  buttonRow->addWidget(btnViewDeployTask);
  buttonRow->addWidget(btnDeploy);

  model_ = new vcl::VirtualListModel(
      {QStringLiteral("Template Name"), QStringLiteral("Template Type"), QStringLiteral("Create Time"),
       QStringLiteral("Description"), QStringLiteral("ID")},
      [this](int row, int column) { return ListView1Data(row, column); }, this);
  ListView1 = new QTableView(GroupBox2);
  ListView1->setModel(model_);
  qarv::plugin::KeepCurrentRow(ListView1);
  model_->setCellToolTips(true);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setShowGrid(true);
  ListView1->verticalHeader()->hide();
  ListView1->verticalHeader()->setDefaultSectionSize(22);
  ListView1->horizontalHeader()->setStretchLastSection(true);
  ListView1->horizontalHeader()->setSortIndicatorShown(true);
  ListView1->horizontalHeader()->setSectionsClickable(true);
  // Widths for the four visible columns; the id column is hidden and needs none.
  const int widths[] = {130, 140, 150, 255};
  for (int c = 0; c < 4; ++c) ListView1->setColumnWidth(c, widths[c]);
  ListView1->setColumnHidden(kIdColumn, true);

  auto* pageRow = new qarv::plugin::PagingBar(GroupBox2, {QStringLiteral("1"), 44, QStringLiteral("/0"),
                                                        {"15", "50", "100", "200", "500"}, true});
  // Copies the bar's control pointers into the form's own inherited members. Names such as
  // btnHome, edtPage and comboPage can be used from here on, so this must stay ahead of the
  // language texts, the page reset and the connects.
  static_cast<qarv::plugin::PagingControls&>(*this) = *pageRow;

  auto* libraryBox = new QVBoxLayout(GroupBox2);
  libraryBox->addLayout(buttonRow);
  libraryBox->addWidget(ListView1, 1);
  libraryBox->addWidget(pageRow);
  auto* all = new QVBoxLayout(this);
  all->addWidget(GroupBox1);
  all->addWidget(GroupBox2, 1);

  // Named as the operator day's driver finds them.
  setObjectName("ConfigTemplateLibraryForm");
  btnAdd->setObjectName("btnAdd");
  btnModify->setObjectName("btnModify");
  ListView1->setObjectName("ListView1");

  SaveDialog1 = new QFileDialog(this, QStringLiteral("Export list to file"), QStringLiteral("conf"),
                                QStringLiteral("Cfg File(*.cfg)"));
  SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog1->setDefaultSuffix(QStringLiteral("cfg"));
  SaveDialog1->setOption(QFileDialog::DontUseNativeDialog);

  buildAccessTable();
  if (context_) {
    hubHost = context_->hubHost;
    hubPort = context_->hubPort;
    loginName = context_->loginName;
  }
  // Must be set before resetPageState, which selects this size in the page-size box and works out
  // the page count from it.
  pageSize = 15;
  InitGUILanguageResource();
  if (context_) ApplyOperatorRights(accessTable, context_->rightIds);
  resetPageState();
  // When the first read fails, the form stays as resetPageState left it: nothing listed, on page
  // 1.
  if (loadTemplates()) {
    visibleCount = static_cast<int>(order().size());
    refreshSequence();
  }

  connect(btnHome, &QPushButton::clicked, this, [this] { btnHomeClick(); });
  connect(btnPrior, &QPushButton::clicked, this, [this] { btnPriorClick(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnEnd, &QPushButton::clicked, this, [this] { btnEndClick(); });
  connect(comboPage, &QComboBox::currentIndexChanged, this, [this] { comboPageChange(); });
  edtPage->installEventFilter(new EnterFilter(this, [this] { edtPageKeyDown(); }));
  connect(btnQuery, &QPushButton::clicked, this, [this] { btnQueryClick(); });
  connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(ListView1->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { ListView1ColumnClick(column); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnModify, &QPushButton::clicked, this, [this] { btnModifyClick(); });
  connect(ListView1, &QTableView::doubleClicked, this, [this] { ListView1DblClick(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
  connect(btnExport, &QPushButton::clicked, this, [this] { btnExportClick(); });
  connect(btnDeploy, &QPushButton::clicked, this, [this] { btnDeployClick(); });
  connect(btnViewDeployTask, &QPushButton::clicked, this, [this] { btnViewDeployTaskClick(); });
  connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { ListView1SelectItem(); });
  ConfigTemplateLibraryForm = this;
}

TConfigTemplateLibraryForm::~TConfigTemplateLibraryForm() {
  // The global is cleared only while it still names this form, so a library form that has taken
  // its place since then keeps its entry.
  if (ConfigTemplateLibraryForm == this) ConfigTemplateLibraryForm = nullptr;
  GTemplateDeque::releaseInstance();
}

// The type choice is filled once in either branch, and its items stand in the order of the type
// numbers: index 0 is type 0 and index 1 is type 1.
void TConfigTemplateLibraryForm::InitGUILanguageResource() {
  if (!qarv::plugin::LanguageModule()) {
    // Without a language library the type choice still offers the two types.
    combType->addItems({LangText(45040), LangText(45050)});
    combType->setCurrentIndex(0);
    return;
  }
  setWindowTitle(LangText(45001));
  GroupBox1->setTitle(LangText(45002));
  lblTemplateName->setText(LangText(45003));
  lblTemplateType->setText(LangText(45004));
  btnQuery->setText(LangText(45035));
  btnReset->setText(LangText(45036));
  btnViewDeployTask->setText(LangText(45052));
  GroupBox2->setTitle(LangText(45001));
  btnAdd->setText(LangText(45031));
  btnModify->setText(LangText(45032));
  btnRemove->setText(LangText(45033));
  btnExport->setText(LangText(10));
  btnRefresh->setText(LangText(45005));
  btnDeploy->setText(LangText(45006));
  Label1->setText(LangText(12));
  Label2->setText(LangText(13));
  lblPage1->setText(LangText(14));
  Each->setText(LangText(11));
  // The headers follow the column numbers that ListView1Data switches on; moving one means moving
  // the other.
  model_->setHeaders({LangText(45003), LangText(45004), LangText(45008), LangText(45024), QStringLiteral("ID")});
  combType->addItems({LangText(45040), LangText(45050)});
  combType->setCurrentIndex(0);
}

// Ties each right to its button for ApplyOperatorRights, which runs only when there is a context.
// Query, Reset and the task list button have no entry, so no right governs them here.
void TConfigTemplateLibraryForm::buildAccessTable() {
  const std::pair<const char*, QWidget*> rights[] = {
      {"CFG_TEMP_ADD", btnAdd}, {"CFG_TEMP_MOD", btnModify}, {"CFG_TEMP_DEL", btnRemove},
      {"CFG_TEMP_EX", btnExport}, {"CFG_TEMP_DP", btnDeploy}, {"CFG_TEMP_FRESH", btnRefresh}};
  for (const auto& [id, control] : rights) accessTable.emplace(id, TMenuTable{control, 2});
}

// Replaces the shared deque only after the whole list was read, so a failed read leaves the old
// rows in place. It does not touch visibleCount: the caller has to set it and then refresh.
bool TConfigTemplateLibraryForm::loadTemplates() {
  auto* cache = GTemplateDeque::getInstance();
  const std::string host = hubHost;
  const int port = hubPort;
  std::vector<DevTemplateData> templates;
  if (!qarv::plugin::ReadListForForm(this, [&] { return queryConfigTemplateListRequest(host, port, templates) != 0; }))
    return false;
  cache->clear();
  for (const DevTemplateData& t : templates) cache->addTemplate(true, t);
  return true;
}

void TConfigTemplateLibraryForm::refreshSequence() {
  // The selected row stays selected while it is still on the page.
  const int selected = selectedRow();
  showTemplatePage();
  if (selected >= 0 && selected < rowCount()) ListView1->selectRow(selected);
  model_->repaint();
  showTotal();
  showPageCount();
  updatePageButtons();
}

// Goes back to page 1 with nothing listed. Callers that have rows set visibleCount after this
// call, since it is zeroed here.
void TConfigTemplateLibraryForm::resetPageState() {
  currentPage = 1;
  visibleCount = 0;
  {
    // Without the blocker, selecting the size would run comboPageChange in the middle of the
    // reset.
    QSignalBlocker block(comboPage);
    comboPage->setCurrentText(QString::number(pageSize));
  }
  edtPage->setText(QStringLiteral("1"));
  showTotal();
  showPageCount();
  showTemplatePage();
  model_->repaint();
  // -1 means that no header was clicked yet; the mark then stands on column 2, the create time, as
  // ascending. No sorting happens here. As a click flips the flag first, the first click on column
  // 2 sorts descending, and on another column ascending.
  sortColumn = -1;
  sortAscending.fill(false);
  sortAscending[2] = true;
  sortKey = 2;
  showHeaderArrow();
  updatePageButtons();
}

void TConfigTemplateLibraryForm::showHeaderArrow() {
  // The header's sort mark stands for the two arrow images: up ascending, down descending. The
  // style draws Qt's "descending" mark as the up arrow.
  const int column = sortColumn < 0 ? 2 : sortColumn;
  const Qt::SortOrder order = sortAscending[column] ? Qt::DescendingOrder : Qt::AscendingOrder;
  ListView1->horizontalHeader()->setSortIndicator(column, order);
  // The header changes its own mark while it handles a click, so the mark is set once more from
  // the event loop, after that handling is over. Using the form as context drops the call if the
  // form is gone by then.
  QMetaObject::invokeMethod(
      this, [this, column, order] { ListView1->horizontalHeader()->setSortIndicator(column, order); },
      Qt::QueuedConnection);
}

// Rounds up: 31 templates at 15 a page give 2 + 1 = 3 pages, 30 give 2, and none give 0. A page
// size of 0 answers 0 instead of dividing by it.
int TConfigTemplateLibraryForm::pageCount() const {
  if (pageSize == 0) return 0;
  return visibleCount / pageSize + (visibleCount % pageSize ? 1 : 0);
}

void TConfigTemplateLibraryForm::showTotal() { lblSum->setText(QString::number(visibleCount)); }

// An empty library is one empty page: "1 /1", never page 1 of 0.
void TConfigTemplateLibraryForm::showPageCount() {
  lblSumPage->setText("/" + QString::number(std::max(1, pageCount())));
}

// Works out how many rows the current page has. With 31 listed at 15 a page, page 2 ends at 30 and
// is full, while page 3 would end at 45, so it gets 31 % 15 = 1 row. The comparison is strict so
// that a last page that is exactly full keeps its 15 rows. It expects currentPage to be no higher
// than the last page.
void TConfigTemplateLibraryForm::showTemplatePage() {
  int rows = 0;
  if (pageSize * currentPage > visibleCount)
    rows = pageSize ? visibleCount % pageSize : 0;
  else if (visibleCount != 0)
    rows = pageSize;
  model_->setItemCount(rows);
  vcl::WidenColumnsToRows(ListView1, {0});  // template names whole, and on hover
}

int TConfigTemplateLibraryForm::rowCount() const { return model_->itemCount(); }

int TConfigTemplateLibraryForm::selectedRow() const {
  const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void TConfigTemplateLibraryForm::updatePageButtons() {
  qarv::plugin::ApplyPageButtons(btnHome, btnPrior, btnNext, btnEnd, currentPage, pageCount());
}

// Turns a table row into a place in the deque: row 3 of page 2 at 15 a page is position 18. The
// check covers page 0, which an emptied list can have, and places past the end. It tests against
// the whole deque, not visibleCount, so it is the row count from showTemplatePage that keeps
// templates outside the query from showing.
QString TConfigTemplateLibraryForm::ListView1Data(int row, int column) const {
  const auto& deque = order();
  const long long position = static_cast<long long>(currentPage - 1) * pageSize + row;
  if (currentPage < 1 || position < 0 || position >= static_cast<long long>(deque.size())) return {};
  const DevTemplateData& t = *deque[static_cast<std::size_t>(position)];
  switch (column) {
    case 0: return QText(t.name);
    case 1: return typeText(t.type);
    case 2: return timeText(t.createTime);
    case 3: return QText(t.description);
    case kIdColumn: return QString::number(t.id);
    default: return {};
  }
}

void TConfigTemplateLibraryForm::btnHomeClick() {
  currentPage = 1;
  edtPage->setText(QStringLiteral("1"));
  updatePageButtons();
  showTemplatePage();
  model_->repaint();
}

void TConfigTemplateLibraryForm::btnPriorClick() {
  // There is no range check here or in btnNextClick; both rely on updatePageButtons having set the
  // buttons for the page that is showing.
  --currentPage;
  edtPage->setText(QString::number(currentPage));
  updatePageButtons();
  showTemplatePage();
  model_->repaint();
}

void TConfigTemplateLibraryForm::btnNextClick() {
  ++currentPage;
  edtPage->setText(QString::number(currentPage));
  updatePageButtons();
  showTemplatePage();
  model_->repaint();
}

void TConfigTemplateLibraryForm::btnEndClick() {
  currentPage = pageCount();
  edtPage->setText(QString::number(currentPage));
  updatePageButtons();
  showTemplatePage();
  model_->repaint();
}

// Keeps the page number rather than the rows on view: page 2 at 15 starts at position 15, but at
// 50 it starts at position 50. If the new size has fewer pages, the last one is taken. With
// nothing listed that is page 0, which showAdded turns back into 1.
void TConfigTemplateLibraryForm::comboPageChange() {
  pageSize = comboPage->currentText().toInt();
  if (pageCount() < currentPage) {
    currentPage = pageCount();
    edtPage->setText(QString::number(currentPage));
  }
  showPageCount();
  updatePageButtons();
  showTemplatePage();
  model_->repaint();
}

void TConfigTemplateLibraryForm::edtPageKeyDown() {
  bool number = false;
  const int n = edtPage->text().trimmed().toInt(&number);
  // Empty text, text such as "2a" and a number too large for an int leave the flag false and end
  // in the message. The page on view and the typed text then stay as they are.
  if (number && n >= 1 && n <= pageCount()) {
    currentPage = n;
    updatePageButtons();
    showTemplatePage();
    model_->repaint();
    return;
  }
  // A text that is no number gets the same range message as a number outside the range.
  BoxText(this, LoadLangString(4) + "(1, " + std::to_string(pageCount()) + ")!");
}

void TConfigTemplateLibraryForm::btnQueryClick() {
  // The match is a case-sensitive search anywhere in the name. An empty condition is found in
  // every name, so querying with it lists all templates again.
  const std::string condition = qarv::plugin::TrimText(editName->text());
  auto& deque = order();
  // The matches gather at the front of the order and show from their first page.
  std::size_t w = 0;
  for (std::size_t i = 0; i < deque.size(); ++i) {
    if (deque[i]->name.find(condition) == std::string::npos) continue;
    // Entries before w are the matches found so far, in their old order. With A not matching and B
    // and C matching, A B C becomes B A C and then B C A, with w = 2. The entries left behind may
    // change their order, but none is lost, so a later query can find them without another read.
    std::swap(deque[i], deque[w]);
    ++w;
  }
  visibleCount = static_cast<int>(w);
  currentPage = 1;
  edtPage->setText(QStringLiteral("1"));
  refreshSequence();
  lastQueryName = condition;
  if (visibleCount == 0)
    Box(this, 45042, vcl::MB_OK | vcl::MB_ICONINFORMATION);
  else
    BoxText(this, LoadLangFormat(45041, "%d", visibleCount), vcl::MB_OK | vcl::MB_ICONINFORMATION);
}

// Puts back the name of the last query that ran, not an empty text, and does not run a query
// itself.
void TConfigTemplateLibraryForm::btnResetClick() {
  editName->setText(QText(lastQueryName));
  if (combType->count() > 0) combType->setCurrentIndex(0);
}

void TConfigTemplateLibraryForm::btnRefreshClick() {
  // What the library showed stays until a read came whole.
  if (!loadTemplates()) return;
  // This has to come before visibleCount is set, because it zeroes it. The full deque is listed
  // afterwards, so a refresh also ends an earlier query.
  resetPageState();
  visibleCount = static_cast<int>(order().size());
  refreshSequence();
}

void TConfigTemplateLibraryForm::ListView1ColumnClick(int column) {
  if (column < 0 || column >= static_cast<int>(sortAscending.size())) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  sortColumn = column;
  // Each column keeps its own direction, so coming back to a column turns the direction it last
  // had.
  sortAscending[column] = !sortAscending[column];
  // The low byte holds the column and the next byte is 1 for descending: column 3 descending is
  // 259, which sortCurrentPage splits into 3 and 1.
  sortKey = static_cast<std::uint16_t>(sortAscending[column] ? column : column + 256);
  sortCurrentPage();
  model_->repaint();
  showHeaderArrow();
  QApplication::restoreOverrideCursor();
}

// Sorts the rows of the current page among themselves and leaves the other pages alone: a full
// page 2 at 15 a page reorders positions 15 to 29.
void TConfigTemplateLibraryForm::sortCurrentPage() {
  auto& deque = order();
  const long long first = static_cast<long long>(currentPage - 1) * pageSize;
  const long long count = rowCount();
  // Page 0 gives a negative start and an empty page has no rows; both return before an iterator
  // outside the deque could be formed.
  if (first < 0 || count <= 0 || first + count > static_cast<long long>(deque.size())) return;
  const int column = sortKey & 0xff;
  const bool descending = (sortKey >> 8) == 1;
  if ((sortKey >> 8) > 1 || column > 3) return;
  auto less = [column](const DevTemplateData* a, const DevTemplateData* b) {
    switch (column) {
      case 0: return a->name < b->name;
      case 1: return a->type < b->type;
      case 2: return a->createTime < b->createTime;
      default: return a->description < b->description;
    }
  };
  auto begin = deque.begin() + first, end = begin + count;
  // Descending swaps the two arguments instead of negating the result. Negation would call equal
  // records less than each other, which std::sort does not allow.
  if (descending)
    std::sort(begin, end, [&](auto* a, auto* b) { return less(b, a); });
  else
    std::sort(begin, end, less);
}

// Hands out a copy, so the caller's record stays valid even if the cache is refilled while a
// dialog is open. No selection brings a message; an id that the cache no longer has returns false
// without one.
bool TConfigTemplateLibraryForm::getSelectedTemplate(int row, DevTemplateData& record) {
  if (row < 0) {
    Box(this, 5);
    return false;
  }
  DevTemplateData* cached = nullptr;
  if (!GTemplateDeque::getInstance()->findTemplate(model_->cellText(row, kIdColumn).toInt(), cached)) return false;
  record = *cached;
  return true;
}

// The list is emptied first, so after a call without a selection it is empty, and that is how the
// caller knows to stop.
void TConfigTemplateLibraryForm::collectSelectedIds() {
  selectedIds.clear();
  const int row = selectedRow();
  if (row < 0) {
    Box(this, 5);
    return;
  }
  selectedIds.push_back(model_->cellText(row, kIdColumn).toInt());
}

namespace {

// Holds a sub-form in its global while it is shown, and deletes it however the showing ends.
template <class Form>
class Shown {
 public:
  Shown(Form* form, Form*& global) : form_(form), global_(global) { global_ = form_; }
  // The global is emptied before the form is deleted, so it does not point at a form that is being
  // destroyed.
  ~Shown() {
    global_ = nullptr;
    delete form_;
  }
  Form* operator->() const { return form_; }

 private:
  Form* form_;
  Form*& global_;
};

}  // namespace

void TConfigTemplateLibraryForm::btnAddClick() {
  ShowingErrors([&] {
    Shown<TAddProvisionTemplateForm> add(new TAddProvisionTemplateForm(this, context_, 1), AddProvisionTemplateForm);
    const int result = add->ShowModal();
    // The id is read while the dialog still exists; it is deleted when this block ends.
    if (result == vcl::mrOk) showAdded(add->templateRecord.id);
    return result;
  });
}

void TConfigTemplateLibraryForm::showAdded(int id) {
  // The new template joins the templates the list shows: right after them in the order, so that
  // a query's hidden templates stay hidden behind it.
  auto& deque = order();
  const auto shown = deque.begin() + std::min<std::size_t>(static_cast<std::size_t>(visibleCount), deque.size());
  // The search starts behind the listed part, so a template that is already listed is not found
  // and not counted twice.
  const auto at = std::find_if(shown, deque.end(), [id](const DevTemplateData* t) { return t->id == id; });
  if (at == deque.end()) return;
  // Moves the one entry forward and keeps the others in order: with two listed, A B x y N becomes
  // A B N x y, and the count rises to 3.
  std::rotate(shown, at, at + 1);
  ++visibleCount;
  // A list that was empty has page 0; the new row shows on page 1.
  if (currentPage < 1) {
    currentPage = 1;
    edtPage->setText(QStringLiteral("1"));
  }
  refreshSequence();
}

void TConfigTemplateLibraryForm::btnModifyClick() {
  DevTemplateData t;
  if (!getSelectedTemplate(selectedRow(), t)) return;
  std::string content;
  // Only type 0 has its content fetched, and before the dialog is built, so a failed fetch opens
  // nothing. Type 1 opens with empty content.
  if (t.type == 0) {
    const std::string host = hubHost;
    const int port = hubPort;
    if (CallOffGuiThread([&] { return exportTemplateContentRequest(host, port, t.id, content); }) == 0) {
      Box(this, 8);
      return;
    }
  }
  ShowingErrors([&] {
    Shown<TAddProvisionTemplateForm> form(new TAddProvisionTemplateForm(this, context_, 0), AddProvisionTemplateForm);
    form->templateId = t.id;
    form->templateRecord = t;
    form->edtName->setText(QText(t.name));
    form->edtName->setEnabled(false);
    {
      // Keeps the dialog's own handler for a type change from running while its fields are being
      // filled.
      QSignalBlocker block(form->combType);
      form->combType->setCurrentIndex(t.type);
    }
    form->setContentText(content);
    form->memDesc->setPlainText(QText(t.description));
    // The type decides which of the two buttons is usable. A type other than 0 or 1 leaves both as
    // the dialog's constructor set them.
    if (t.type == 0) {
      form->btnEdit->setEnabled(true);
      form->btnImport->setEnabled(false);
    } else if (t.type == 1) {
      form->btnEdit->setEnabled(false);
      form->btnImport->setEnabled(true);
    }
    const int result = form->ShowModal();
    if (result == vcl::mrOk) refreshSequence();
    // A save refused for another operator's change: the list is read again and shows theirs.
    if (form->changedMeanwhile) btnRefreshClick();
    return result;
  });
}

void TConfigTemplateLibraryForm::btnDeployClick() {
  DevTemplateData t;
  if (!getSelectedTemplate(selectedRow(), t)) return;
  // The name travels through the shared context, so it must be there before the deploy form is
  // constructed with it.
  if (context_) context_->deployTemplateName = t.name;
  // The deploy form selects the handed-over template and locks its choice; it has no library of its own.
  auto* form = new TDeployProvisionForm(nullptr, context_);
  form->btnConfigTempLib->hide();
  ShowChild(DeployProvisionForm, form);
}

void TConfigTemplateLibraryForm::btnViewDeployTaskClick() {
  hide();
  ShowChild(DeployTaskForm, new TDeployTaskForm(nullptr, context_));
  // The library closes together with the task list.
  SetModalResult(vcl::mrOk);
}

void TConfigTemplateLibraryForm::ListView1DblClick() {
  // isHidden tells whether the button itself was hidden, so hiding Modify closes the double-click
  // way to it as well.
  if (!btnModify->isHidden()) btnModifyClick();
}

void TConfigTemplateLibraryForm::btnRemoveClick() {
  if (Box(this, 7, vcl::MB_YESNO | vcl::MB_ICONQUESTION) != vcl::IDYES) return;
  collectSelectedIds();
  if (selectedIds.empty()) return;
  const std::string host = hubHost, login = loginName;
  const int port = hubPort;
  // The worker gets copies of the ids and connection values, so it does not read the form's
  // members from another thread.
  const std::vector<int> ids = selectedIds;
  if (CallOffGuiThread([&] { return deleteConfigTemplateRequest(host, port, login, ids); }) == 0) {
    Box(this, 8);
    return;
  }
  // The cache is changed only after the hub has accepted the deletion; on failure the list stays
  // as it was.
  auto* cache = GTemplateDeque::getInstance();
  for (int id : selectedIds) {
    DevTemplateData* found = nullptr;
    // An id that the cache does not hold must not lower visibleCount, or the last listed row would
    // drop out of view.
    if (!cache->findTemplate(id, found)) continue;
    cache->eraseTemplate(id);
    --visibleCount;
  }
  if (visibleCount < 0) visibleCount = 0;
  // Deleting the only row of page 3, 31 templates at 15 a page, leaves 30 on 2 pages, so the view
  // steps back to page 2.
  if (pageCount() < currentPage) {
    // An emptied list stays on page 1 (of 0), ready for the next add.
    currentPage = std::max(1, pageCount());
    edtPage->setText(QString::number(currentPage));
  }
  // refreshSequence selects the same row number again, which after a deletion would be the
  // template that moved up into the gap.
  ListView1->clearSelection();
  refreshSequence();
  Box(this, 9);
}

void TConfigTemplateLibraryForm::btnExportClick() {
  DevTemplateData t;
  if (!getSelectedTemplate(selectedRow(), t)) return;
  std::string content;
  const std::string host = hubHost;
  const int port = hubPort;
  // The content is fetched before a file name is asked for, so a failed fetch leaves no file
  // behind.
  if (CallOffGuiThread([&] { return exportTemplateContentRequest(host, port, t.id, content); }) == 0) {
    Box(this, 8);
    return;
  }
  SaveDialog1->selectFile(QText(t.name + ".cfg"));
  if (SaveDialog1->exec() != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty()) return;
  const std::string path = SaveDialog1->selectedFiles().first().toStdString();
  // Binary mode writes the bytes as they came, without changing line ends on Windows; a file of
  // that name is replaced.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    Box(this, 8);
    return;
  }
  // The content as the module serves it, up to a zero byte should one be in it.
  const std::size_t size = std::strlen(content.c_str());
  const bool written = std::fwrite(content.data(), 1, size, f) == size;
  // fclose stands first in the condition so that the file is closed even after a short write. Its
  // result counts too, because buffered data may only fail to reach the disk at that point.
  if (std::fclose(f) != 0 || !written) {
    Box(this, 8);
    return;
  }
  Box(this, 15);
}

// Export is offered for type 0 and not for type 1. With no row selected, or a type text that is
// neither of the two, the button keeps its last state.
void TConfigTemplateLibraryForm::ListView1SelectItem() {
  const int row = selectedRow();
  if (row < 0) return;
  const QString type = model_->cellText(row, 1);
  if (type == LangText(45040))
    btnExport->setEnabled(true);
  else if (type == LangText(45050))
    btnExport->setEnabled(false);
}

}  // namespace qarv::provision
