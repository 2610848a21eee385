#include "plugins/common/Selectdevicefrm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTreeWidgetItem>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/common/form_text.h"
#include "plugins/common/device_status_image.h"
#include "plugins/common/list_keys.h"
#include "plugins/common/paging.h"

TSelectDeviceForm* _SelectDeviceForm = nullptr;

using qarv::plugin::LangText;
using qarv::plugin::QText;

namespace {

// The four row images: unmarked, marked, online, offline.
QPixmap rowImage(int which) {
  if (which >= 2) return qarv::plugin::DeviceStatusImage(which == 2 ? 1 : 0);
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(90, 90, 90), 1));
  p.setBrush(Qt::white);
  p.drawRect(2, 2, 11, 11);
  if (which == 1) {
    p.setPen(QPen(QColor(20, 110, 30), 2));
    p.drawLine(4, 8, 7, 11);
    p.drawLine(7, 11, 12, 4);
  }
  return pm;
}

constexpr int kNameColumn = 3;
constexpr int kSerialColumn = 5;
constexpr int kManufacturerColumn = 7;

class PickerModel : public vcl::VirtualListModel {
 public:
  PickerModel(QStringList headers, CellFn cell, std::function<int(int row, int column)> image, QObject* parent)
      : VirtualListModel(std::move(headers), std::move(cell), parent), image_(std::move(image)) {
    for (int i = 0; i < 4; ++i) images_[i] = rowImage(i);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DecorationRole && index.isValid()) {
      const int which = image_(index.row(), index.column());
      if (which >= 0 && which < 4) return images_[which];
      return {};
    }
    return VirtualListModel::data(index, role);
  }

 private:
  std::function<int(int, int)> image_;
  QPixmap images_[4];
};

}  // namespace

TSelectDeviceForm::TSelectDeviceForm(QWidget* owner, PluginContext* context)
    : vcl::ModalForm(owner), context_(context) {
  setObjectName("SelectDeviceForm");
  setWindowTitle(QStringLiteral("Select Device"));
  resize(900, 560);
  auto* top = new QHBoxLayout;
  cbCondition = new QComboBox(this);
  cbCondition->addItems({"OUI-Serial", "Device Name", "Manufacturer", "Device Type", "Group"});
  edtCondition = new QLineEdit(this);
  btnSearch = new QPushButton(QStringLiteral("Search"), this);
  btnRefresh = new QPushButton(QStringLiteral("Refresh"), this);
  cbCondition->setObjectName("cbCondition");
  edtCondition->setObjectName("edtCondition");
  btnSearch->setObjectName("btnSearch");
  top->addWidget(cbCondition);
  top->addWidget(edtCondition, 1);
  top->addWidget(btnSearch);
  top->addWidget(btnRefresh);

  ListView1 = new QTableView(this);
  ListView1->setObjectName("ListView1");
  model_ = new PickerModel(
      {"", "Status", "ID", "Name", "OUI", "Serial Number", "IP", "Manufacturer", "Device Type", "Group"},
      [this](int row, int column) { return ListView1Data(row, column); },
      [this](int row, int column) {
        const size_t i = static_cast<size_t>(firstIndex + row);
        if (i >= devices.size()) return -1;
        if (column == 0) return checkMarks[i] == 1 ? 1 : 0;
        if (column == 1) return devices[i].status == 1 ? 2 : 3;
        return -1;
      },
      this);
  model_->setCellToolTips(true);  // a long name or serial shows whole on hover as well
  ListView1->setModel(model_);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setShowGrid(true);
  ListView1->verticalHeader()->hide();
  ListView1->verticalHeader()->setDefaultSectionSize(22);
  ListView1->horizontalHeader()->setStretchLastSection(true);
  const int widths[] = {30, 50, 50, 120, 70, 130, 110, 110, 100, 100};
  for (int c = 0; c < 10; ++c) ListView1->setColumnWidth(c, widths[c]);
  ListView1->viewport()->installEventFilter(this);
  // By keyboard: Tab reaches the list, Up and Down move its current row, Space flips that row's mark.
  qarv::plugin::TickRowsByKeyboard(ListView1, [this](int row) { ListView1MouseDown(row); });
  edtCondition->installEventFilter(this);
  // From the search straight to what it found; Search and Refresh come after the list.
  QWidget::setTabOrder(edtCondition, ListView1);

  auto* paging = new qarv::plugin::PagingBar(this, {QStringLiteral("0"), 50, QStringLiteral("/30"),
                                                    {"50", "100", "200", "500"}, false});
  static_cast<qarv::plugin::PagingControls&>(*this) = *paging;
  edtPage->installEventFilter(this);

  auto* buttons = new QHBoxLayout;
  btnAll = new QPushButton(QStringLiteral("Check All"), this);
  btnAll->setObjectName("btnAll");
  btnNo = new QPushButton(QStringLiteral("Uncheck"), this);
  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setObjectName("btnOk");
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  lblTicked = new QLabel(this);
  lblTicked->setObjectName("lblTicked");
  buttons->addWidget(btnAll);
  buttons->addWidget(btnNo);
  buttons->addWidget(lblTicked);
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);

  auto* all = new QVBoxLayout(this);
  all->addLayout(top);
  all->addWidget(ListView1, 1);
  all->addWidget(paging);
  all->addLayout(buttons);

  // Enter anywhere else is OK (a search or a page number is taken by its own field).
  btnOk->setDefault(true);
  BindButton(btnOk, vcl::mrOk);
  BindButton(btnCancel, vcl::mrCancel);
  connect(btnHome, &QPushButton::clicked, this, [this] { btnHomeClick(); });
  connect(btnPrior, &QPushButton::clicked, this, [this] { btnPriorClick(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnEnd, &QPushButton::clicked, this, [this] { btnEndClick(); });
  connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearchClick(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(btnAll, &QPushButton::clicked, this, [this] { btnAllClick(); });
  connect(btnNo, &QPushButton::clicked, this, [this] { btnNoClick(); });
  connect(comboPage, &QComboBox::currentIndexChanged, this, [this] { comboPageChange(); });

  InitGUILanguageResource();
  LoadDevices();
  cbCondition->setCurrentIndex(0);
  // What the operator types first is the search.
  edtCondition->setFocus();
}

TSelectDeviceForm::~TSelectDeviceForm() = default;

void TSelectDeviceForm::InitGUILanguageResource() {
  // Built-in English texts stand in when no language library was given.
  setWindowTitle(LangText(46013));
  Label1->setText(LangText(12));
  Label2->setText(LangText(13));
  lblPage1->setText(LangText(14));
  Each->setText(LangText(11));
  const unsigned conditions[] = {46036, 46037, 46006, 46007, 46008};
  for (int i = 0; i < 5; ++i) cbCondition->setItemText(i, LangText(conditions[i]));
  btnSearch->setText(LangText(46030));
  btnRefresh->setText(LangText(46031));
  btnAll->setText(LangText(46028));
  btnNo->setText(LangText(46029));
  btnOk->setText(LangText(46016));
  btnCancel->setText(LangText(46017));
  QStringList headers{QString()};
  for (unsigned id : {46009u, 46001u, 46002u, 46003u, 46004u, 46005u, 46006u, 46007u, 46008u})
    headers << LangText(id);
  model_->setHeaders(headers);
}

std::vector<DeviceData> TSelectDeviceForm::TickedDevices() const {
  std::vector<DeviceData> ticked;
  for (std::size_t i = 0; i < devices.size() && i < checkMarks.size(); ++i)
    if (checkMarks[i]) ticked.push_back(devices[i]);
  return ticked;
}

std::string TSelectDeviceForm::GetGroupName(int groupId) const {
  auto it = context_->nodesByGroup.find(groupId);
  if (it == context_->nodesByGroup.end() || !it->second) return LoadLangString(3);
  std::string path;
  for (const QTreeWidgetItem* node = it->second; node && node->parent(); node = node->parent()) {
    const std::string caption = node->text(0).toStdString();
    path = path.empty() ? caption : caption + "/" + path;
  }
  return path;
}

void TSelectDeviceForm::LoadDevices() {
  devices.clear();
  checkMarks.clear();
  if (context_) {
    std::lock_guard<std::recursive_mutex> lock(context_->DevicesLock());
    for (const auto& [key, device] : context_->devices) {
      devices.push_back(device);
      checkMarks.push_back(0);
    }
  }
  pageSize = comboPage->currentText().toInt();
  currentPage = 1;
  total = static_cast<int>(devices.size());
  pageCount = (total - 1) / pageSize + 1;
  firstIndex = 0;
  lblSum->setText(QString::number(total));
  ShowList();
}

void TSelectDeviceForm::ShowList() {
  lblSumPage->setText("/" + QString::number(pageCount));
  // The page field names the page shown (1 after a load or a search), "0" only for an empty list.
  edtPage->setText(QString::number(total > 0 ? currentPage : 0));
  rowsInView = std::min(pageSize, total);
  model_->setItemCount(rowsInView);
  model_->repaint();
  vcl::WidenColumnsToRows(ListView1, {kNameColumn, kSerialColumn, kManufacturerColumn});
  UpdatePageButtons();
  showTicked();
}

void TSelectDeviceForm::showTicked() {
  const auto ticked = std::count(checkMarks.begin(), checkMarks.end(), 1);
  lblTicked->setText(QText(LoadLangFormat(46040, "%d%d", static_cast<int>(ticked), total)));
}

QString TSelectDeviceForm::ListView1Data(int row, int column) const {
  const size_t i = static_cast<size_t>(firstIndex + row);
  if (row < 0 || i >= devices.size()) return {};
  const DeviceData& d = devices[i];
  switch (column) {
    case 2: return QString::number(d.id);
    case 3: return QText(d.deviceName);
    case 4: return QText(d.oui);
    case 5: return QText(d.serialNumber);
    case 6: return QText(d.ipAddress);
    case 7: return QText(d.manufacturer);
    case 8: return QText(d.productClass);
    case 9: return d.groupId == -1 ? QString() : QText(GetGroupName(d.groupId));
    default: return {};
  }
}

void TSelectDeviceForm::UpdatePageButtons() {
  qarv::plugin::ApplyPageButtons(btnHome, btnPrior, btnNext, btnEnd, currentPage, pageCount);
}

namespace {
void showPage(TSelectDeviceForm& f, vcl::VirtualListModel* model) {
  f.firstIndex = (f.currentPage - 1) * f.pageSize;
  f.rowsInView = std::max(0, std::min(f.pageSize, f.total - f.firstIndex));
  f.edtPage->setText(QString::number(f.currentPage));
  model->setItemCount(f.rowsInView);
  model->repaint();
  vcl::WidenColumnsToRows(f.ListView1, {kNameColumn, kSerialColumn, kManufacturerColumn});
}
}  // namespace

void TSelectDeviceForm::btnHomeClick() {
  currentPage = 1;
  showPage(*this, model_);
  UpdatePageButtons();
}

void TSelectDeviceForm::btnPriorClick() {
  if (currentPage <= 1) return;
  --currentPage;
  showPage(*this, model_);
  UpdatePageButtons();
}

void TSelectDeviceForm::btnNextClick() {
  if (currentPage >= pageCount) return;
  ++currentPage;
  showPage(*this, model_);
  UpdatePageButtons();
}

void TSelectDeviceForm::btnEndClick() {
  currentPage = pageCount;
  showPage(*this, model_);
  UpdatePageButtons();
}

void TSelectDeviceForm::edtPageKeyDown() {
  bool ok = false;
  const int page = edtPage->text().trimmed().toInt(&ok);
  if (!ok) return;
  if (page < 1 || page > pageCount) {
    const std::string text = LoadLangString(4) + "(1, " + std::to_string(pageCount) + ")!";
    vcl::MessageBox(this, QText(text), LangText(1), vcl::MB_OK);
    return;
  }
  currentPage = page;
  showPage(*this, model_);
  UpdatePageButtons();
}

void TSelectDeviceForm::btnSearchClick() {
  model_->setItemCount(0);
  devices.clear();
  checkMarks.clear();
  const std::string pattern = edtCondition->text().toStdString();
  if (pattern.empty()) {
    LoadDevices();
  } else if (context_) {
    const int field = cbCondition->currentIndex();
    std::lock_guard<std::recursive_mutex> lock(context_->DevicesLock());
    for (const auto& [key, d] : context_->devices) {
      std::string text;
      switch (field) {
        case 0: text = MakeDeviceKey(d); break;
        case 1: text = d.deviceName; break;
        case 2: text = d.manufacturer; break;
        case 3: text = d.productClass; break;
        default: text = GetGroupName(d.groupId); break;
      }
      if (text.find(pattern) == std::string::npos) continue;
      devices.push_back(d);
      checkMarks.push_back(0);
    }
  }
  currentPage = 1;
  total = static_cast<int>(devices.size());
  firstIndex = 0;
  if (total == 0) {
    vcl::MessageBox(this, LangText(46032), LangText(1), vcl::MB_OK | vcl::MB_ICONINFORMATION);
    lblSum->setText(QStringLiteral("0"));
    edtPage->setText(QStringLiteral("0"));
  }
  pageCount = (total - 1) / pageSize + 1;
  lblSum->setText(QString::number(total));
  ShowList();
}

void TSelectDeviceForm::comboPageChange() {
  const int size = comboPage->currentText().toInt();
  if (size <= 0) return;
  pageSize = size;
  if (total == 0) return;
  pageCount = (total - 1) / pageSize + 1;
  if (currentPage >= pageCount) currentPage = pageCount;
  showPage(*this, model_);
  lblSumPage->setText("/" + QString::number(pageCount));
  UpdatePageButtons();
}

void TSelectDeviceForm::btnRefreshClick() { LoadDevices(); }

void TSelectDeviceForm::btnAllClick() {
  for (int i = firstIndex; i < firstIndex + rowsInView && i < static_cast<int>(checkMarks.size()); ++i)
    checkMarks[i] = 1;
  model_->repaint();
  showTicked();
}

void TSelectDeviceForm::btnNoClick() {
  for (int i = firstIndex; i < firstIndex + rowsInView && i < static_cast<int>(checkMarks.size()); ++i)
    checkMarks[i] = 0;
  model_->repaint();
  showTicked();
}

void TSelectDeviceForm::ListView1MouseDown(int row) {
  if (row < 0 || row >= rowsInView) return;
  const size_t i = static_cast<size_t>(firstIndex + row);
  if (i >= checkMarks.size()) return;
  checkMarks[i] = 1 - checkMarks[i];
  model_->repaint();
  showTicked();
}

bool TSelectDeviceForm::eventFilter(QObject* watched, QEvent* event) {
  // Enter in the search field searches, in the page field turns to that page; neither is OK.
  // The type first: the fields' events come in while the form is taken down, its list already gone.
  if (event->type() == QEvent::KeyPress && (watched == edtCondition || watched == edtPage)) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (watched == edtCondition)
        btnSearchClick();
      else
        edtPageKeyDown();
      return true;
    }
  }
  if (event->type() == QEvent::MouseButtonPress && watched == ListView1->viewport()) {
    const auto* e = static_cast<QMouseEvent*>(event);
    ListView1MouseDown(ListView1->indexAt(e->position().toPoint()).row());
  }
  return vcl::ModalForm::eventFilter(watched, event);
}
