#include "plugins/provision/Taskdevicelist.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QRegularExpression>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <set>

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/common/Selectdevicefrm.h"
#include "plugins/common/list_keys.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_text.h"
#include "plugins/common/paging.h"
#include "plugins/provision/dialog_parts.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/task_texts.h"

namespace qarv::provision {

using qarv::plugin::LangText;
using qarv::plugin::QText;

namespace {
// "The task has run already ... Run it again for the %d device(s) of the list?"
constexpr unsigned kTextRerunQuestion = 47058;
constexpr unsigned kTextSelectNote = 49060;
// Design widths of the columns, Status to Result.
constexpr int kColumnWidths[] = {55, 140, 110, 150, 150, 115, 70};
constexpr int kResult = 6;
// A CPE's fault names parameter paths ("InternetGatewayDevice.LANDevice.1.WLANConfiguration.2.SSID")
// longer than the Result column has room for: shown with a break allowed after each dot (a zero-width
// space), a path goes on over more lines of its row instead of widening the column out of sight.
QString withBreakablePaths(QString text) { return text.replace('.', QStringLiteral(".\u200B")); }
QStringList wordsOf(const QString& shown) {
  return shown.split(QRegularExpression(QStringLiteral("[ \u200B]")), Qt::SkipEmptyParts);
}
}  // namespace

TTaskDeviceList::TTaskDeviceList(QWidget* parent, PluginContext* context)
    : QGroupBox(LangText(48103), parent), context_(context) {
  btnSelectDev = new QPushButton(LangText(48104), this);
  btnRemove = new QPushButton(LangText(48105), this);
  btnRemoveAll = new QPushButton(LangText(48106), this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnSelectDev);
  buttons->addWidget(btnRemove);
  buttons->addWidget(btnRemoveAll);
  buttons->addStretch(1);

  btnSelectDev->setObjectName("btnSelectDev");
  btnRemove->setObjectName("btnRemove");
  btnRemoveAll->setObjectName("btnRemoveAll");
  lvDevice = new QTableView(this);
  lvDevice->setObjectName("lvDevice");
  qarv::plugin::KeepCurrentRow(lvDevice);
  model_ = new vcl::VirtualListModel({LangText(49041), LangText(49016), LangText(49017), LangText(49018),
                                      LangText(49019), LangText(49020), LangText(37)},
                                     [this](int row, int column) {
                                       const QString text = lvDeviceData(row, column);
                                       return column == kResult ? withBreakablePaths(text) : text;
                                     },
                                     this);
  model_->setImages([this](int row, int column) -> QVariant {
    const std::size_t i = static_cast<std::size_t>(firstRow + row);
    if (column != 0 || i >= devices.size()) return {};
    return provision_forms::DeviceStatusImage(devices[i].status);
  });
  model_->setCellToolTips(true);  // a CPE's fault text is longer than the Result column
  lvDevice->setModel(model_);
  lvDevice->viewport()->installEventFilter(this);
  lvDevice->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvDevice->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvDevice->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvDevice->verticalHeader()->hide();
  lvDevice->verticalHeader()->setDefaultSectionSize(lvDevice->fontMetrics().height() + 6);
  lvDevice->setWordWrap(true);  // a long Result takes more lines of its row
  lvDevice->horizontalHeader()->setStretchLastSection(true);
  // Titles at the left as the cells below them: a Result column wider than the list keeps its
  // title in sight.
  lvDevice->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (int c = 0; c < 7; ++c) lvDevice->setColumnWidth(c, kColumnWidths[c]);

  btnHome = new QPushButton(QStringLiteral("|<"), this);
  btnPrior = new QPushButton(QStringLiteral("<"), this);
  btnNext = new QPushButton(QStringLiteral(">"), this);
  btnEnd = new QPushButton(QStringLiteral(">|"), this);
  comboPage = new QComboBox(this);
  comboPage->addItems({"5", "15", "50", "100", "200"});
  lblEach = new QLabel(LangText(48108), this);
  lblTotal = new QLabel(this);
  auto* paging = new QHBoxLayout;
  paging->addWidget(lblTotal, 1);
  for (QPushButton* b : {btnHome, btnPrior, btnNext, btnEnd}) {
    b->setFixedWidth(36);
    paging->addWidget(b);
  }
  paging->addWidget(lblEach);
  paging->addWidget(comboPage);

  lblSelectNote = new QLabel(LangText(kTextSelectNote), this);
  lblSelectNote->setObjectName("lblSelectNote");
  lblSelectNote->setWordWrap(true);
  lblSelectNote->hide();
  auto* column = new QVBoxLayout(this);
  column->addLayout(buttons);
  column->addWidget(lblSelectNote);
  column->addWidget(lvDevice, 1);
  column->addLayout(paging);

  connect(btnSelectDev, &QPushButton::clicked, this, [this] { btnSelectDevClick(); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
  connect(btnRemoveAll, &QPushButton::clicked, this, [this] { btnRemoveAllClick(); });
  connect(btnHome, &QPushButton::clicked, this, [this] { btnHomeClick(); });
  connect(btnPrior, &QPushButton::clicked, this, [this] { btnPriorClick(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnEnd, &QPushButton::clicked, this, [this] { btnEndClick(); });
  connect(comboPage, &QComboBox::currentIndexChanged, this, [this] { comboPageChange(); });

  pageSize = comboPage->currentText().toInt();
  SetPrompt();
  SetButtonStatus();
}

namespace {
int pagesFor(int total, int pageSize) { return pageSize > 0 ? (total - 1) / pageSize + 1 : 0; }
}  // namespace

bool TTaskDeviceList::LoadTaskDevices(const std::function<int(std::vector<TaskDeviceData>&)>& query) {
  std::vector<TaskDeviceData> rows;
  if (!query(rows)) {
    provision_forms::Box(window(), 47053, vcl::MB_OK | vcl::MB_ICONWARNING);
    return false;
  }
  taskDevices = rows;
  devices.clear();
  {
    std::lock_guard<std::recursive_mutex> hold(context_->DevicesLock());
    for (const TaskDeviceData& r : taskDevices) {
      bool known = false;
      for (const auto& [key, d] : context_->devices) {
        if (d.id != r.deviceId) continue;
        devices.push_back(d);
        known = true;
      }
      if (!known) {
        // Kept so that a rewrite of the task's devices sends it again.
        DeviceData unknown;
        unknown.id = r.deviceId;
        unknown.deviceName = std::to_string(r.deviceId);
        devices.push_back(unknown);
      }
    }
  }
  pageSize = comboPage->currentText().toInt();
  currentPage = 1;
  total = static_cast<int>(devices.size());
  pageCount = pagesFor(total, pageSize);
  firstRow = 0;
  rowsOnPage = std::min(pageSize, total);
  SetButtonStatus();
  SetPrompt();
  ShowSelectState();
  model_->setItemCount(rowsOnPage);
  FitResultColumn();
  return true;
}

bool TTaskDeviceList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lvDevice->viewport() && event->type() == QEvent::Resize) FitResultColumn();
  return QGroupBox::eventFilter(watched, event);
}

void TTaskDeviceList::FitResultColumn() {
  // A CPE's fault text is read whole: the columns before it take what their page needs (at most
  // their design width), the Result column takes the room left, and a text longer than that room
  // goes on over more lines of its row instead of out of sight. Only a list too narrow to give the
  // Result kMinResultWidth scrolls across.
  constexpr int kMinResultWidth = 220;
  QHeaderView* header = lvDevice->horizontalHeader();
  // What a column's title and the cells of the page need, the view's own measure.
  auto needed = [&](int c) { return std::max(header->sectionSizeHint(c), static_cast<QAbstractItemView*>(lvDevice)->sizeHintForColumn(c)); };
  // Name and serial show whole (20-character serials); the others at most their design width.
  for (int c = 1; c < kResult; ++c)
    header->resizeSection(c, c == 1 || c == 4 ? needed(c) : std::min(needed(c), kColumnWidths[c]));
  int left = lvDevice->viewport()->width();
  for (int c = 0; c < kResult; ++c) left -= header->sectionSize(c);
  // Lines break between words: a word longer than the room left widens the column (the list then
  // scrolls across) rather than being cut.
  int longestWord = 0;
  for (int row = 0; row < rowsOnPage; ++row)
    for (const QString& word : wordsOf(model_->cellText(row, kResult)))
      longestWord = std::max(longestWord, lvDevice->fontMetrics().horizontalAdvance(word));
  constexpr int kCellMargins = 12;
  header->setStretchLastSection(false);
  header->resizeSection(kResult, std::max({left, std::min(needed(kResult), kMinResultWidth), longestWord + kCellMargins}));
  FitRowHeights(header->sectionSize(kResult));
}

void TTaskDeviceList::FitRowHeights(int resultWidth) {
  // Each row as high as its Result's lines at the column's width: laid out a little narrower than
  // the cell (the view may break a line sooner), each line as high as the tallest of them (a Chinese
  // text is drawn partly in a taller font), so that no line is cut off.
  const int margin = 2 * (lvDevice->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lvDevice) + 1) + 4;
  const int single = lvDevice->verticalHeader()->defaultSectionSize();
  for (int row = 0; row < rowsOnPage; ++row) {
    QTextLayout layout(model_->cellText(row, kResult), lvDevice->font());
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(wrap);
    int lines = 0;
    qreal tallest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(std::max(1, resultWidth - margin));
      ++lines;
      tallest = std::max(tallest, line.height());
    }
    layout.endLayout();
    lvDevice->setRowHeight(row, std::max(single, static_cast<int>(std::ceil(lines * tallest)) + 6));
  }
}

QString TTaskDeviceList::lvDeviceData(int row, int column) const {
  const std::size_t i = static_cast<std::size_t>(firstRow + row);
  if (i >= devices.size()) return {};
  const DeviceData& d = devices[i];
  switch (column) {
    case 1: return QText(d.deviceName);
    case 2: return QText(d.productClass);
    case 3: return QText(d.manufacturer);
    case 4: return QText(d.serialNumber);
    case 5: return QText(d.ipAddress);
    case 6:
      for (const TaskDeviceData& r : taskDevices)
        if (r.deviceId == d.id) return DeviceResultText(r);
      return {};
    default: return {};
  }
}

void TTaskDeviceList::ShowPage() {
  model_->setItemCount(rowsOnPage);
  FitResultColumn();
  SetButtonStatus();
  SetPrompt();
}

void TTaskDeviceList::btnHomeClick() {
  qarv::plugin::GoToPage(1, pageSize, total, currentPage, firstRow, rowsOnPage);
  ShowPage();
}

void TTaskDeviceList::btnPriorClick() {
  qarv::plugin::GoToPage(currentPage - 1, pageSize, total, currentPage, firstRow, rowsOnPage);
  ShowPage();
}

void TTaskDeviceList::btnNextClick() {
  qarv::plugin::GoToPage(currentPage + 1, pageSize, total, currentPage, firstRow, rowsOnPage);
  ShowPage();
}

void TTaskDeviceList::btnEndClick() {
  qarv::plugin::GoToPage(pageCount, pageSize, total, currentPage, firstRow, rowsOnPage);
  ShowPage();
}

void TTaskDeviceList::comboPageChange() {
  if (devices.empty()) return;
  pageSize = comboPage->currentText().toInt();
  pageCount = pagesFor(total, pageSize);
  if (currentPage >= pageCount) currentPage = pageCount;
  firstRow = (currentPage - 1) * pageSize;
  rowsOnPage = firstRow + pageSize - 1 < total ? pageSize : total - firstRow;
  ShowPage();
}

void TTaskDeviceList::btnSelectDevClick() {
  provision_forms::RunDevicePicker(this, context_, [this](TSelectDeviceForm& picker) {
    for (const DeviceData& d : picker.TickedDevices()) devices.push_back(d);
  });
  pageSize = comboPage->currentText().toInt();
  total = static_cast<int>(devices.size());
  if (total > 0) {
    currentPage = 1;
    pageCount = pagesFor(total, pageSize);
  } else {
    currentPage = 0;
    pageCount = 0;
  }
  ShowSelectState();
  firstRow = 0;
  rowsOnPage = std::min(pageSize, total);
  ShowPage();
  devicesChanged = 1;
}

void TTaskDeviceList::btnRemoveClick() {
  const QModelIndexList rows = lvDevice->selectionModel()->selectedRows();
  if (rows.isEmpty()) {
    provision_forms::Box(window(), 5, vcl::MB_OK | vcl::MB_ICONWARNING);
    return;
  }
  std::vector<int> indexes;
  for (const QModelIndex& r : rows) indexes.push_back(firstRow + r.row());
  RemoveDevices(indexes);
}

void TTaskDeviceList::RemoveDevices(const std::vector<int>& indexes) {
  const std::set<int> ascending(indexes.begin(), indexes.end());
  int removed = 0;
  for (int i : ascending) {
    const int at = i - removed;
    if (at < 0 || at >= static_cast<int>(devices.size())) continue;
    devices.erase(devices.begin() + at);
    ++removed;
  }
  RepageAfterRemoval();
}

void TTaskDeviceList::RepageAfterRemoval() {
  total = static_cast<int>(devices.size());
  pageCount = pagesFor(total, pageSize);
  rowsOnPage = std::min(total - (currentPage - 1) * pageSize, pageSize);
  if (rowsOnPage <= 0 && total > 0 && currentPage > 1) {
    btnPriorClick();
  } else {
    if (rowsOnPage < 0) rowsOnPage = 0;
    ShowSelectState();
    ShowPage();
  }
  devicesChanged = 1;
  lvDevice->clearSelection();
}

void TTaskDeviceList::btnRemoveAllClick() {
  total = firstRow = rowsOnPage = currentPage = pageCount = 0;
  devices.clear();
  model_->setItemCount(0);
  ShowSelectState();
  SetPrompt();
  SetButtonStatus();
  devicesChanged = 1;
}

void TTaskDeviceList::SetButtonStatus() {
  qarv::plugin::ApplyPageButtons(btnHome, btnPrior, btnNext, btnEnd, currentPage, pageCount);
}

void TTaskDeviceList::SetPrompt() {
  const bool any = total > 0;
  lblTotal->setText(QString::fromStdString(
      LoadLangFormat(48011, "%d%d%d%d%d", any ? total : 0, any ? firstRow + 1 : 0, any ? firstRow + rowsOnPage : 0,
                     any ? currentPage : 0, any ? pageCount : 0)));
}

bool TTaskDeviceList::TaskHasRun() const {
  return std::any_of(taskDevices.begin(), taskDevices.end(),
                     [](const TaskDeviceData& r) { return r.finishStatus == 2 || r.finishStatus == 3; });
}

void TTaskDeviceList::ShowSelectState() {
  // Select Device adds to an empty list only: while devices are listed it is off, and the list says
  // why (the software deploy's note).
  const bool listed = !devices.empty();
  btnSelectDev->setEnabled(!readOnly_ && !listed);
  lblSelectNote->setVisible(!readOnly_ && listed);
  btnSelectDev->setToolTip(!readOnly_ && listed ? LangText(kTextSelectNote) : QString());
}

bool TTaskDeviceList::RerunConfirmed() {
  if (!devicesChanged || !TaskHasRun()) return true;
  const std::string question = LoadLangFormat(kTextRerunQuestion, "%d", static_cast<int>(devices.size()));
  return provision_forms::BoxText(window(), question, vcl::MB_YESNO | vcl::MB_ICONQUESTION) == vcl::IDYES;
}

void TTaskDeviceList::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  ShowSelectState();
  btnRemove->setEnabled(!readOnly);
  btnRemoveAll->setEnabled(!readOnly);
}

void TTaskDeviceList::SelectDevices(const std::vector<int>& indexes) {
  for (int i : indexes) {
    const int row = i - firstRow;
    if (row < 0 || row >= rowsOnPage) continue;
    lvDevice->selectionModel()->select(model_->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
}

}  // namespace qarv::provision
