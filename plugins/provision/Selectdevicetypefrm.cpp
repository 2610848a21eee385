#include "plugins/provision/Selectdevicetypefrm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QVBoxLayout>

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_text.h"
#include "plugins/common/list_keys.h"
#include "plugins/inventory/type_requests.h"
#include "plugins/provision/dialog_parts.h"

namespace qarv::provision {

using namespace qarv::inventory;

using qarv::plugin::LangText;
using qarv::plugin::QText;

namespace {
// Image 0 an empty box, image 1 a ticked one.
const QPixmap& tickImage(bool ticked) {
  static const auto draw = [](bool tick) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::white);
    p.drawRect(2, 2, 11, 11);
    if (tick) {
      p.setPen(QPen(QColor(20, 120, 40), 2));
      p.drawPolyline(QPolygon({QPoint(4, 8), QPoint(7, 11), QPoint(12, 4)}));
    }
    return pm;
  };
  static const QPixmap off = draw(false), on = draw(true);
  return ticked ? on : off;
}
}  // namespace

TSelectDeviceTypeForm::TSelectDeviceTypeForm(QWidget* owner, PluginContext* ctx) : vcl::ModalForm(owner), context(ctx) {
  resize(700, 400);
  setWindowTitle(LangText(42001));
  gbDeviceList = new QGroupBox(LangText(42002), this);
  lvDeviceType = new QTableView(gbDeviceList);
  model_ = new vcl::VirtualListModel({LangText(42017), LangText(42003), LangText(42004), LangText(42005),
                                      LangText(42006), LangText(42007)},
                                     [this](int row, int column) { return lvDeviceTypeData(row, column); }, this);
  model_->setImages([this](int row, int column) -> QVariant {
    const std::size_t key = static_cast<std::size_t>(row) + 1;
    if (column != 0 || key >= checkFlags.size()) return {};
    return tickImage(checkFlags[key] != 0);
  });
  lvDeviceType->setModel(model_);
  lvDeviceType->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvDeviceType->setSelectionMode(QAbstractItemView::SingleSelection);
  lvDeviceType->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvDeviceType->verticalHeader()->hide();
  lvDeviceType->verticalHeader()->setDefaultSectionSize(lvDeviceType->fontMetrics().height() + 6);
  lvDeviceType->horizontalHeader()->setStretchLastSection(true);
  const int widths[] = {60, 120, 90, 130, 100, 150};
  for (int c = 0; c < 6; ++c) lvDeviceType->setColumnWidth(c, widths[c]);
  auto* listBox = new QVBoxLayout(gbDeviceList);
  listBox->addWidget(lvDeviceType);
  btnOk = new QPushButton(LangText(51011), this);
  btnCancel = new QPushButton(LangText(51012), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbDeviceList, 1);
  all->addLayout(buttons);
  BindButton(btnOk, vcl::mrOk);
  BindButton(btnCancel, vcl::mrCancel);
  connect(lvDeviceType, &QTableView::pressed, this, [this] { lvDeviceTypeMouseDown(); });
  qarv::plugin::TickRowsByKeyboard(lvDeviceType, [this](int row) { flipRow(row); });
  LoadDeviceTypes();
}

void TSelectDeviceTypeForm::LoadDeviceTypes() {
  const std::string host = context->hubHost;
  const int port = context->hubPort;
  DeviceTypeMap types;
  if (!qarv::plugin::CallOffGuiThread([&] { return queryDeviceTypeRequest(host, port, types); })) {
    provision_forms::Box(this, 42024, vcl::MB_OK | vcl::MB_ICONWARNING);
    return;
  }
  ShowDeviceTypes(types);
}

void TSelectDeviceTypeForm::ShowDeviceTypes(const DeviceTypeMap& types) {
  deviceTypes = types;
  checkFlags.assign(deviceTypes.size() + 1, 0);
  model_->setItemCount(static_cast<int>(deviceTypes.size()));
}

QString TSelectDeviceTypeForm::lvDeviceTypeData(int row, int column) const {
  const auto it = deviceTypes.find(row + 1);
  if (it == deviceTypes.end()) return {};
  const DeviceTypeData& t = it->second;
  switch (column) {
    case 0: return QString::number(row + 1);
    case 1: return QText(t.name);
    case 2: return QText(t.oui);
    case 3: return QText(t.manufacturer);
    case 4: return QText(t.series);
    case 5: return QText(t.description);
    default: return {};
  }
}

void TSelectDeviceTypeForm::lvDeviceTypeMouseDown() {
  const QModelIndexList rows = lvDeviceType->selectionModel()->selectedRows();
  if (!rows.isEmpty()) flipRow(rows.first().row());
}

void TSelectDeviceTypeForm::flipRow(int row) {
  const std::size_t key = static_cast<std::size_t>(row) + 1;
  if (row < 0 || key >= checkFlags.size()) return;
  checkFlags[key] = 1 - checkFlags[key];
  model_->repaint();
}

}  // namespace qarv::provision
