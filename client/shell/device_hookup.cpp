// The main window's hook-ups of the device views: the widgets handed to client/devices, and the
// signals of the list, the tree, the bar, the popup items and the reboot timer.
#include <QHeaderView>

#include "plugins/host/rights.h"
#include "client/shell/Loaddatafrm.h"
#include "client/shell/Mainfrm.h"

namespace {

// A popup item whose shortcut works while the list has the focus (the item's own right is checked
// by its command, so a hidden item cannot fire).
void listShortcut(QWidget* list, QAction* action, const QKeySequence& keys) {
  action->setShortcut(keys);
  action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  list->addAction(action);
}

}  // namespace

void TMainForm::connectDeviceViews() {
  DeviceViewControls c;
  c.window = this;
  c.tvControl = tvControl;
  c.lvInformation = lvInformation;
  c.listModel = listModel;
  c.lblSum = lblTotalValue;
  c.lblPage = lblPageValue;
  c.btnHome = btnHome;
  c.btnPrior = btnPrior;
  c.btnNext = btnNext;
  c.btnEnd = btnEnd;
  c.cbEachPage = cbEachPage;
  c.edtCondition = edtCondition;
  c.btnSearch = btnSearch;
  c.btnAdvanceSearch = btnAdvanceSearch;
  c.btnRefresh = btnRefresh;
  c.pmListView = pmListView;
  c.pmDeviceGroup = pmDeviceGroup;
  c.tmReboot = tmReboot;
  c.menuItem = [this](const std::string& name) { return item(name); };
  c.setStatusText = [this](const QString& text) { setPanelText(0, text); };
  c.reloadAll = [this](qarv::plugin::Outcome& outcome) {
    TLoadDataForm form(this, *this, [this](const std::vector<DeviceGroupData>& groups) { buildGroupTree(groups); });
    LoadDataForm = &form;
    form.ShowModal();
    LoadDataForm = nullptr;
    outcome = form.listsOutcome;
    return form.ListsWhole();
  };
  views = std::make_unique<DeviceViews>(*this, std::move(c));
  DeviceViews* v = views.get();

  connect(btnHome, &QPushButton::clicked, this, [v] { v->btnHomeClick(); });
  connect(btnPrior, &QPushButton::clicked, this, [this, v] {
    if (currentPage > 1) --currentPage;
    v->showDevicePage();
  });
  connect(btnNext, &QPushButton::clicked, this, [this, v] {
    if (currentPage < pageCount) ++currentPage;
    v->showDevicePage();
  });
  connect(btnEnd, &QPushButton::clicked, this, [this, v] {
    currentPage = pageCount;
    v->showDevicePage();
  });
  connect(cbEachPage, &QComboBox::currentTextChanged, this, [v] { v->cbEachPageChange(); });
  connect(lvInformation->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [v](int column) { v->lvInformationColumnClick(column); });
  connect(btnSearch, &QPushButton::clicked, this, [v] { v->btnSearchClick(); });
  connect(edtCondition, &QLineEdit::returnPressed, this, [v] { v->btnSearchClick(); });
  connect(btnAdvanceSearch, &QPushButton::clicked, this, [v] { v->btnAdvanceSearchClick(); });
  connect(btnRefresh, &QPushButton::clicked, this, [v] { v->btnRefreshClick(); });
  connect(tmReboot, &QTimer::timeout, this, [v] { v->tmRebootTimer(); });

  connect(tvControl, &QTreeWidget::itemSelectionChanged, this, [v] { v->tvControlChange(); });
  connect(tvControl, &QWidget::customContextMenuRequested, this, [this, v](const QPoint& at) {
    const QVariant autoPopup = pmDeviceGroup->property(kAutoPopupProperty);
    if (autoPopup.isValid() && !autoPopup.toBool()) return;
    if (v->tvControlContextPopup(at)) pmDeviceGroup->popup(tvControl->viewport()->mapToGlobal(at));
  });
  lvInformation->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lvInformation, &QWidget::customContextMenuRequested, this, [this, v](const QPoint& at) {
    v->lvInformationContextPopup(at);
    pmListView->popup(lvInformation->viewport()->mapToGlobal(at));
  });

  connect(lvInformation, &QAbstractItemView::doubleClicked, this, [v] { v->lvInformationDblClick(); });

  const std::pair<const char*, void (DeviceViews::*)()> commands[] = {
      {"pmAddGroupItem", &DeviceViews::pmAddGroupItemClick},
      {"pmModifyGroupItem", &DeviceViews::pmModifyGroupItemClick},
      {"pmDeleteGroupItem", &DeviceViews::pmDeleteGroupItemClick},
      {"pmRefreshGroupItem", &DeviceViews::pmRefreshGroupItemClick},
      {"pmRefresh", &DeviceViews::btnRefreshClick},
      {"pmDetailItem", &DeviceViews::pmDetailItemClick},
      {"pmDeleteItem", &DeviceViews::pmDeleteItemClick},
      {"pmImportItem", &DeviceViews::pmImportItemClick},
      {"pmExportItem", &DeviceViews::pmExportItemClick},
      {"pmAddToGroupItem", &DeviceViews::pmAddToGroupItemClick},
      {"pmSetInformInterval", &DeviceViews::pmSetInformIntervalClick},
      {"pmSetPollInterval", &DeviceViews::pmSetPollIntervalClick},
      {"pmReboot", &DeviceViews::pmRebootClick},
      {"pmFactoryReset", &DeviceViews::pmFactoryResetClick},
  };
  for (const auto& [name, command] : commands)
    connect(item(name), &QAction::triggered, this, [v, command = command] { (v->*command)(); });
  listShortcut(lvInformation, item("pmRefresh"), QKeySequence(Qt::Key_F5));
  listShortcut(lvInformation, item("pmDeleteItem"), QKeySequence(QKeySequence::Delete));
  listShortcut(lvInformation, item("pmImportItem"), QKeySequence("Ctrl+I"));
  // Ctrl+O belongs to the Operator item: one key for two commands would run neither.
  listShortcut(lvInformation, item("pmExportItem"), QKeySequence("Ctrl+E"));
}
