#include "plugins/inventory/Devicetypefrm.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "platform/vcl/virtuallist.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/list_read.h"
#include "plugins/common/memo_limit.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_help.h"
#include "plugins/inventory/form_parts.h"
#include "plugins/inventory/type_requests.h"

namespace qarv::inventory {

TDeviceTypeForm* _DeviceTypeForm = nullptr;

using namespace inventory_forms;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;
using qarv::plugin::TrimText;

namespace {

// The types read whole take the place of `types`; a read that failed leaves them and says why.
bool fetchTypes(QWidget* owner, PluginContext* c, DeviceTypeMap& types) {
  if (!c) return false;
  const std::string host = c->hubHost;
  const int port = c->hubPort;
  DeviceTypeMap fetched;
  if (!qarv::plugin::ReadListForForm(owner, [&] { return queryDeviceTypeRequest(host, port, fetched) != 0; }))
    return false;
  types = std::move(fetched);
  return true;
}

// Shows an exception of a child dialog in the application's box; the list stays open.
template <class Fn>
void guarded(Fn fn) {
  try {
    fn();
  } catch (...) {
    qarv::plugin::ShowExportFailure(std::current_exception());
  }
}

}  // namespace

TDeviceTypeForm::TDeviceTypeForm(QWidget* owner, PluginContext* context)
    : vcl::ModalForm(owner), context_(context) {
  setWindowTitle(LangText(42001));
  resize(760, 420);
  gbDeviceList = new QGroupBox(LangText(42002), this);
  lvDeviceType = new QTableView(gbDeviceList);
  QStringList headers;
  for (unsigned id : {42017u, 42003u, 42004u, 42005u, 42006u, 42007u}) headers << LangText(id);
  model_ = new vcl::VirtualListModel(headers, [this](int r, int c) { return lvDeviceTypeData(r, c); }, this);
  lvDeviceType->setModel(model_);
  lvDeviceType->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvDeviceType->setSelectionMode(QAbstractItemView::SingleSelection);
  lvDeviceType->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvDeviceType->verticalHeader()->hide();
  lvDeviceType->verticalHeader()->setDefaultSectionSize(22);
  lvDeviceType->setWordWrap(false);
  lvDeviceType->horizontalHeader()->setStretchLastSection(true);
  const int widths[] = {50, 140, 70, 140, 110};
  for (int c = 0; c < 5; ++c) lvDeviceType->setColumnWidth(c, widths[c]);
  auto* inner = new QVBoxLayout(gbDeviceList);
  inner->addWidget(lvDeviceType);
  btnAdd = new QPushButton(LangText(42018).trimmed(), this);
  btnModify = new QPushButton(LangText(42019), this);
  btnDelete = new QPushButton(LangText(42020), this);
  btnRefresh = new QPushButton(LangText(42021), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (auto* b : {btnAdd, btnModify, btnDelete, btnRefresh}) buttons->addWidget(b);
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbDeviceList, 1);
  all->addLayout(buttons);
  connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  connect(btnModify, &QPushButton::clicked, this, [this] { btnModifyClick(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(lvDeviceType, &QTableView::doubleClicked, this, [this] { lvDeviceTypeDblClick(); });

  rights_.emplace("DEV_TYPE_ADD", TMenuTable{btnAdd, 2});
  rights_.emplace("DEV_TYPE_MOD", TMenuTable{btnModify, 2});
  rights_.emplace("DEV_TYPE_DEL", TMenuTable{btnDelete, 2});
  rights_.emplace("DEV_TYPE_FRESH", TMenuTable{btnRefresh, 2});

  if (fetchTypes(this, context_, types)) model_->setItemCount(static_cast<int>(types.size()));
  if (context_) ApplyOperatorRights(rights_, context_->rightIds);
  qarv::plugin::BindFormHelp(this, [this] { qarv::plugin::ShowPluginFormHelp(context_, 59019); });
}

int TDeviceTypeForm::SelectedRow() const {
  const auto rows = lvDeviceType->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

QString TDeviceTypeForm::lvDeviceTypeData(int row, int column) const {
  auto it = types.find(row + 1);
  if (it == types.end()) return {};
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

void TDeviceTypeForm::btnRefreshClick() {
  btnRefresh->setEnabled(false);
  if (fetchTypes(this, context_, types)) model_->setItemCount(static_cast<int>(types.size()));
  model_->repaint();
  btnRefresh->setEnabled(true);
}

void TDeviceTypeForm::btnAddClick() {
  guarded([&] {
    TAddDeviceTypeForm form(this, context_);
    form.ShowModal();
  });
}

void TDeviceTypeForm::btnModifyClick() {
  const int row = SelectedRow();
  if (row < 0) return;
  auto it = types.find(row + 1);
  if (it == types.end()) return;
  guarded([&] {
    DeviceTypeParam param{this, it->second.name, it->second.id};
    TModifyDeviceTypeForm form(this, &param);
    form.edtDeviceType->setText(QText(it->second.name));
    form.edtOUI->setText(QText(it->second.oui));
    form.edtManufacture->setText(QText(it->second.manufacturer));
    form.edtSeries->setText(QText(it->second.series));
    form.memoDescription->setPlainText(QText(it->second.description));
    form.ShowModal();
    btnRefreshClick();
  });
}

void TDeviceTypeForm::btnDeleteClick() {
  const int row = SelectedRow();
  if (row < 0) {
    Warn(this, 5);
    return;
  }
  if (vcl::MessageBox(this, LangText(42026), LangText(1), vcl::MB_YESNO | vcl::MB_ICONINFORMATION) != vcl::IDYES)
    return;
  const std::string name = lvDeviceTypeData(row, 1).toStdString();
  const std::string host = context_->hubHost, login = context_->loginName;
  const int port = context_->hubPort;
  const int result = CallOffGuiThread([&] { return deleteDeviceTypeRequest(host, port, login, name); });
  if (result == 1) {
    lvDeviceType->clearSelection();
    btnRefreshClick();
  } else {
    Warn(this, 42023);
  }
}

void TDeviceTypeForm::lvDeviceTypeDblClick() {
  const int row = SelectedRow();
  if (row < 0) return;
  guarded([&] {
    TDeviceTypeInfoForm form(this);
    form.edtDeviceType->setText(lvDeviceTypeData(row, 1));
    form.edtOUI->setText(lvDeviceTypeData(row, 2));
    form.edtManufacture->setText(lvDeviceTypeData(row, 3));
    form.edtSeries->setText(lvDeviceTypeData(row, 4));
    form.memoDescription->setPlainText(lvDeviceTypeData(row, 5));
    form.ShowModal();
  });
}

TDeviceTypeFields::TDeviceTypeFields(QWidget* owner, unsigned captionId, unsigned groupId, bool readOnly)
    : vcl::ModalForm(owner) {
  setWindowTitle(LangText(captionId));
  gbDeviceType = new QGroupBox(LangText(groupId), this);
  auto* grid = new QGridLayout(gbDeviceType);
  lblDeviceType = new QLabel(LangText(42003), gbDeviceType);
  lblOUI = new QLabel(LangText(42004), gbDeviceType);
  lblManufacture = new QLabel(LangText(42005), gbDeviceType);
  lblSeries = new QLabel(LangText(42006), gbDeviceType);
  lblDescription = new QLabel(LangText(42007), gbDeviceType);
  edtDeviceType = new QLineEdit(gbDeviceType);
  edtOUI = new QLineEdit(gbDeviceType);
  edtManufacture = new QLineEdit(gbDeviceType);
  edtSeries = new QLineEdit(gbDeviceType);
  memoDescription = new QPlainTextEdit(gbDeviceType);
  memoDescription->setFixedHeight(80);
  edtDeviceType->setMinimumWidth(260);
  if (readOnly) {
    for (auto* e : {edtDeviceType, edtOUI, edtManufacture, edtSeries}) e->setReadOnly(true);
    memoDescription->setReadOnly(true);
  } else {
    edtDeviceType->setMaxLength(64);
    edtOUI->setMaxLength(6);
    edtManufacture->setMaxLength(64);
    edtSeries->setMaxLength(64);
    qarv::plugin::LimitMemoBytes(memoDescription, 256);
  }
  QLabel* labels[] = {lblDeviceType, lblOUI, lblManufacture, lblSeries, lblDescription};
  QWidget* fields[] = {edtDeviceType, edtOUI, edtManufacture, edtSeries, memoDescription};
  for (int r = 0; r < 5; ++r) {
    grid->addWidget(labels[r], r, 0, r == 4 ? Qt::AlignTop : Qt::Alignment());
    grid->addWidget(fields[r], r, 1);
    if (!readOnly && r < 3) grid->addWidget(RequiredMark(gbDeviceType), r, 2);
  }
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbDeviceType);
}

bool TDeviceTypeFields::CheckEntries(DeviceTypeData& t) {
  t.name = TrimText(edtDeviceType->text());
  t.oui = TrimText(edtOUI->text());
  t.manufacturer = TrimText(edtManufacture->text());
  t.series = TrimText(edtSeries->text());
  t.description = TrimText(memoDescription->toPlainText());
  struct Check {
    bool failed;
    unsigned text;
    QWidget* focus;
  } checks[] = {
      {t.name.empty(), 42008, edtDeviceType},
      {t.name.size() > 64, 42012, edtDeviceType},
      {t.oui.empty(), 42009, edtOUI},
      {t.oui.size() > 6, 42013, edtOUI},
      {t.manufacturer.empty(), 42010, edtManufacture},
      {t.manufacturer.size() > 64, 42014, edtManufacture},
      {t.series.size() > 64, 42015, edtSeries},
      {t.description.size() > 256, 42015, memoDescription},
  };
  for (const auto& c : checks) {
    if (!c.failed) continue;
    Warn(this, c.text);
    c.focus->setFocus();
    return false;
  }
  return true;
}

namespace {
QHBoxLayout* buttonRow(QWidget* form, std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (auto* b : buttons) row->addWidget(b);
  static_cast<QVBoxLayout*>(form->layout())->addLayout(row);
  return row;
}
}  // namespace

TAddDeviceTypeForm::TAddDeviceTypeForm(QWidget* owner, PluginContext* context)
    : TDeviceTypeFields(owner, 42101, 42102, false), context_(context) {
  bbtnOk = new QPushButton(LangText(42103), this);
  bbtnOk->setDefault(true);
  bbtnCancel = new QPushButton(LangText(42104), this);
  buttonRow(this, {bbtnOk, bbtnCancel});
  connect(bbtnOk, &QPushButton::clicked, this, [this] { bbtnOkClick(); });
  BindButton(bbtnCancel, vcl::mrCancel);
  qarv::plugin::BindFormHelp(this, [this] { qarv::plugin::ShowPluginFormHelp(context_, 59020); });
}

void TAddDeviceTypeForm::bbtnOkClick() {
  DeviceTypeData t;
  if (!CheckEntries(t)) return;
  const std::string host = context_->hubHost, login = context_->loginName;
  const int port = context_->hubPort;
  const int result = CallOffGuiThread([&] { return addDeviceTypeRequest(host, port, login, t); });
  if (result == 1) {
    Inform(this, 42107);
    for (auto* e : {edtDeviceType, edtOUI, edtManufacture, edtSeries}) e->clear();
    memoDescription->clear();
    if (_DeviceTypeForm) _DeviceTypeForm->btnRefreshClick();
    SetModalResult(vcl::mrOk);
  } else if (result == 0) {
    Inform(this, 42105);
  } else {
    Warn(this, 42106);
  }
}

TModifyDeviceTypeForm::TModifyDeviceTypeForm(QWidget* owner, DeviceTypeParam* param)
    : TDeviceTypeFields(owner, 42201, 42202, false), param_(param) {
  btnModify = new QPushButton(LangText(42203), this);
  btnModify->setDefault(true);
  btnClose = new QPushButton(LangText(42204), this);
  buttonRow(this, {btnModify, btnClose});
  connect(btnModify, &QPushButton::clicked, this, [this] { btnModifyClick(); });
  BindButton(btnClose, vcl::mrCancel);
  qarv::plugin::BindFormHelp(this, [this] {
    qarv::plugin::ShowPluginFormHelp(param_ && param_->listForm ? param_->listForm->context() : nullptr, 59021);
  });
}

void TModifyDeviceTypeForm::btnModifyClick() {
  DeviceTypeData t;
  if (!CheckEntries(t)) return;
  TDeviceTypeForm* list = param_->listForm;
  if (t.name != param_->listedName && list) {
    for (const auto& [pos, listed] : list->types) {
      if (listed.name != t.name) continue;
      Warn(this, 42205);
      edtDeviceType->setFocus();
      return;
    }
  }
  t.id = param_->id;
  PluginContext* c = list ? list->context() : nullptr;
  if (!c) return;
  const std::string host = c->hubHost, login = c->loginName;
  const int port = c->hubPort;
  const int result = CallOffGuiThread([&] { return modifyDeviceTypeRequest(host, port, login, t); });
  if (result == 1) {
    Inform(this, 42206);
    SetModalResult(vcl::mrOk);
  } else {
    Warn(this, 42207);
  }
}

TDeviceTypeInfoForm::TDeviceTypeInfoForm(QWidget* owner) : TDeviceTypeFields(owner, 42301, 42302, true) {
  bbtnCancel = new QPushButton(LangText(42204), this);
  buttonRow(this, {bbtnCancel});
  BindButton(bbtnCancel, vcl::mrCancel);
}

}  // namespace qarv::inventory
