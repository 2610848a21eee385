#pragma once
// The device views of the main window: the paged device list over the device cache, the group
// tree and its commands, the searches, the commands on selected devices (delete, intervals, add
// to group, reboot, factory reset), the spreadsheet export and import, and the refresh. The main
// window owns the widgets and hands them over here. Requests that may wait on the hub run off the
// GUI thread: the batch form for per-device ones, a worker for the reboot timer's withdrawals, and
// the blocking-call frame for the single group requests.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugins/common/hub_request.h"
#include "plugins/host/device_records.h"
#include "plugins/host/handover.h"
#include "platform/vcl/virtuallist.h"

class PluginContext;

struct DeviceViewControls {
  QWidget* window = nullptr;  // owner of boxes and forms
  QTreeWidget* tvControl = nullptr;
  QTableView* lvInformation = nullptr;
  vcl::VirtualListModel* listModel = nullptr;
  QLabel* lblSum = nullptr;
  QLabel* lblPage = nullptr;
  QPushButton *btnHome = nullptr, *btnPrior = nullptr, *btnNext = nullptr, *btnEnd = nullptr;
  QComboBox* cbEachPage = nullptr;
  QLineEdit* edtCondition = nullptr;
  QPushButton *btnSearch = nullptr, *btnAdvanceSearch = nullptr, *btnRefresh = nullptr;
  QMenu* pmListView = nullptr;
  QMenu* pmDeviceGroup = nullptr;
  QTimer* tmReboot = nullptr;
  std::function<QAction*(const std::string&)> menuItem;  // menu item by its design name
  std::function<void(const QString&)> setStatusText;  // first status-bar panel
  // The loading form (rights, groups, devices): whether the groups and the devices came whole, and
  // why not when they did not.
  std::function<bool(qarv::plugin::Outcome& outcome)> reloadAll;
};

class DeviceViews {
 public:
  DeviceViews(PluginContext& context, DeviceViewControls controls);
  // Stops a withdrawal after the request in hand and waits for it.
  ~DeviceViews();

  // Device list.
  void initDeviceListColumns();
  // After Ctrl+A: the status bar says the selection is this page's when the list holds more.
  void tellSelectedPage();
  void collectGroupDevices(int groupId);
  int pageOffset() const;
  void updatePaging();
  void showDevicePage();
  void sortDevicePage();
  void lvInformationColumnClick(int column);
  std::string loadGroupPath(int groupId) const;
  // The status of the device in `row` of the page; none for no row.
  std::optional<int> statusOfRow(int row) const;
  QString cellText(int row, int column) const;
  // The image of a cell: the status column's (online or not), none elsewhere.
  QVariant cellImage(int row, int column) const;
  // The words of the status column's image ("Online", "Offline") for assistive tools.
  QString cellAccessibleText(int row, int column) const;
  void collectSelectedDeviceKeys(std::vector<std::string>& keys) const;
  void collectSelectedDeviceIds(std::vector<int>& ids) const;
  void btnHomeClick();
  void cbEachPageChange();
  // Empty rows, collect the selected group alone, show.
  void reloadRows();
  // The list built again after devices were added, changed or went on- or offline: the rows shown
  // keep their order (a search's or a column's) and their selection, new rows follow.
  void followDeviceChanges();

  // Group tree.
  void buildGroupTree(const std::vector<DeviceGroupData>& groups);
  void tvControlChange();
  // Enables the group commands for the node under the mouse; false when there is none.
  bool tvControlContextPopup(const QPoint& at);
  void pmAddGroupItemClick();
  void pmModifyGroupItemClick();
  void pmDeleteGroupItemClick();
  void pmRefreshGroupItemClick();
  // A group that an operator (this one or another) added, changed or deleted, as the module's
  // push tells it: the tree and the list follow without a new login.
  void applyGroupChange(int change, const DeviceGroupData& group);

  // Commands on the list.
  void btnSearchClick();
  void btnAdvanceSearchClick();
  // Reads the groups and the devices anew; the rows stay while it reads, and a read that did not
  // come whole leaves them as they were and says why in one box.
  void btnRefreshClick();
  // What Refresh reads, without taking the focus: after a new login by itself the client may have
  // missed pushes (devices that registered while its session was gone).
  void reloadAll();
  void lvInformationContextPopup(const QPoint& at);
  void lvInformationDblClick();
  void pmDetailItemClick();
  void pmDeleteItemClick();
  void pmSetInformIntervalClick();
  void pmSetPollIntervalClick();
  void pmAddToGroupItemClick();
  void pmRebootClick();
  void pmFactoryResetClick();
  void tmRebootTimer();
  void pmExportItemClick();
  void pmImportItemClick();
  // The export and import once the file is known (the commands ask for it first).
  void exportDevices(const std::string& chosenFile);
  void importDevices(const std::string& file);

  // Where the file dialogs of export and import are answered (tests set them).
  std::function<std::string(const QString& proposed)> askSaveFile;
  std::function<std::string()> askOpenFile;

 private:
  // Places the group under its parent, or renames it when the tree has it; false when its parent
  // is not in the tree.
  bool placeGroupNode(const DeviceGroupData& group);
  // Gives the tree's node of the group its name and description; false when the tree lacks it.
  bool renameGroupNode(const DeviceGroupData& group);
  // Takes the group out of the tree; its devices go to no group.
  void removeGroupNode(int id);
  void rpcCommand(unsigned questionId, const char* method);
  bool rightHeld(const char* right) const;
  int selectedRowCount() const;

  PluginContext& ctx_;
  DeviceViewControls c_;
  std::unique_ptr<GuiHandOver> handOver_;
  // Groups deleted while this window is open: a late push of one is not placed again.
  std::set<int> deletedGroups_;
  // The reboot timer's withdrawal of queued operations, off the GUI thread.
  std::thread withdrawal_;
  std::atomic<bool> withdrawing_{false};
  std::atomic<bool> stopWithdrawal_{false};
};
