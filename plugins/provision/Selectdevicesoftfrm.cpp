#include "plugins/provision/Selectdevicesoftfrm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"
#include "platform/vcl/virtuallist.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/form_text.h"
#include "plugins/common/list_keys.h"
#include "plugins/provision/dialog_parts.h"
#include "plugins/provision/software_requests.h"
#include "plugins/provision/software_texts.h"

namespace qarv::provision {

using qarv::plugin::LangText;
using qarv::plugin::QText;

TSelectDeviceSoftForm::TSelectDeviceSoftForm(QWidget* owner, PluginContext* ctx) : vcl::ModalForm(owner), context(ctx) {
  resize(720, 420);
  setWindowTitle(LangText(49100));
  lblTotal = new QLabel(this);
  lvSoftware = new QTableView(this);
  model_ = new vcl::VirtualListModel({LangText(49101), LangText(49102), LangText(49103), LangText(49104),
                                      LangText(49105)},
                                     [this](int row, int column) { return lvSoftwareData(row, column); }, this);
  lvSoftware->setModel(model_);
  lvSoftware->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvSoftware->setSelectionMode(QAbstractItemView::SingleSelection);
  lvSoftware->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvSoftware->verticalHeader()->hide();
  lvSoftware->verticalHeader()->setDefaultSectionSize(lvSoftware->fontMetrics().height() + 6);
  lvSoftware->horizontalHeader()->setStretchLastSection(true);
  qarv::plugin::KeepCurrentRow(lvSoftware);
  const int widths[] = {140, 100, 100, 150, 150};
  for (int c = 0; c < 5; ++c) lvSoftware->setColumnWidth(c, widths[c]);
  btnOk = new QPushButton(LangText(49106), this);
  btnCancel = new QPushButton(LangText(49107), this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lblTotal, 1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  auto* all = new QVBoxLayout(this);
  all->addWidget(lvSoftware, 1);
  all->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  BindButton(btnCancel, vcl::mrCancel);
  LoadSoftwareList();
}

void TSelectDeviceSoftForm::LoadSoftwareList() {
  const std::string host = context->hubHost;
  const int port = context->hubPort;
  std::vector<SoftwareData> list;
  // A failed query shows an empty list.
  if (!qarv::plugin::CallOffGuiThread([&] { return querySoftwareListRequest(host, port, list); })) list.clear();
  ShowSoftwareList(list);
}

void TSelectDeviceSoftForm::ShowSoftwareList(const std::vector<SoftwareData>& list) {
  softwareList = list;
  model_->setItemCount(static_cast<int>(softwareList.size()));
  lblTotal->setText(QString::fromStdString(LoadLangFormat(49109, "%d", static_cast<int>(softwareList.size()))));
  model_->repaint();
}

QString TSelectDeviceSoftForm::lvSoftwareData(int row, int column) const {
  if (row < 0 || row >= static_cast<int>(softwareList.size())) return {};
  const SoftwareData& s = softwareList[static_cast<std::size_t>(row)];
  switch (column) {
    case 0: return QText(s.name);
    case 1: {
      const QString type = SoftwareTypeText(s.type);
      return type.isEmpty() ? QStringLiteral("unknown") : type;
    }
    case 2: return QText(s.version);
    case 3: return QText(s.suitableDeviceType);
    case 4: return LocalTimeText(s.modifyTime);
    default: return {};
  }
}

void TSelectDeviceSoftForm::btnOkClick() {
  const QModelIndexList rows = lvSoftware->selectionModel()->selectedRows();
  if (rows.isEmpty() || rows.first().row() >= static_cast<int>(softwareList.size())) {
    provision_forms::Box(this, 49110, vcl::MB_OK | vcl::MB_ICONINFORMATION);
    return;
  }
  selectedSoftware = softwareList[static_cast<std::size_t>(rows.first().row())];
  SetModalResult(vcl::mrOk);
}

}  // namespace qarv::provision
