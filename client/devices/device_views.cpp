/*
 * Runs the main window's device view: the group tree, the paged device list, the searches, the
 * commands on selected devices, and export and import. Choosing a tree node or reloading refills
 * the cached rows with pointers into ctx_.devices; showDevicePage then works out the page, and the
 * cell functions fetch each text and image from the rows while the list paints. Commands turn the
 * selected rows into keys or ids and hand them to modal forms or to requests run off the GUI
 * thread. groupsByNode and nodesByGroup are two directions of one relation and have to change
 * together with the tree.
 */
#include "client/devices/device_views.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "plugins/common/device_status_image.h"
#include "plugins/host/plugin_context.h"
#include "plugins/host/plugin_launcher.h"
#include "plugins/host/rights.h"
#include "client/devices/Advancesearchfrm.h"
#include "client/devices/Deviceintervalfrm.h"
#include "client/devices/Exportdevicedatafrm.h"
#include "client/devices/Grouplistfrm.h"
#include "client/devices/Importdevicedatafrm.h"
#include "client/devices/Processfrm.h"
#include "client/devices/device_cache.h"
#include "client/devices/device_search.h"
#include "client/devices/device_sheet.h"
#include "client/devices/device_sort.h"
#include "client/devices/form_support.h"
#include "client/devices/group_list_requests.h"
#include "client/devices/holding_tasks_request.h"
#include "platform/toolbelt/timetext.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/list_read.h"
#include "plugins/common/paging.h"
#include "plugins/inventory/records.h"
#include "plugins/inventory/rpc_requests.h"

using namespace qarv::inventory;

using devices::Box;
using devices::Text;
using qarv::plugin::CallOffGuiThread;

namespace {

constexpr int kColumnWidths[10] = {50, 150, 120, 150, 120, 150, 150, 150, 150, 50};
// Has to equal the constant of the same name in device_sort.cpp: lvInformationColumnClick adds it
// to the column, and DeviceSortRule subtracts it again.
constexpr int kDescending = 256;
constexpr const char* kInventoryPlugin = "inventory_gui.so";

QString qs(const std::string& s) { return QString::fromStdString(s); }

// While the device list has the focus, Ctrl+A selects every row there, as in any list: the menu's
// Ctrl+A (CPE Authenticated Users) is for the rest of the window.
class ListSelectAll : public QObject {
 public:
  // The list is the QObject parent and so deletes this filter together with itself.
  ListSelectAll(QTableView* list, std::function<void()> selected) : QObject(list), list_(list), selected_(std::move(selected)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The type is tested first because the cast to QKeyEvent holds for these two event types,
    // while the filter sees every event of the list.
    const bool selectAll = (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
                           static_cast<QKeyEvent*>(event)->matches(QKeySequence::SelectAll);
    // Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it keeps the
    // key from the menu, and the same key then arrives as an ordinary KeyPress, which the next
    // branch handles.
    if (selectAll && event->type() == QEvent::ShortcutOverride) {
      event->accept();
      return true;
    }
    if (selectAll) {
      list_->selectAll();
      selected_();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QTableView* list_;
  std::function<void()> selected_;
};

// The pseudo-group is known by its caption, as the tree shows it.
bool isNoGroupNode(const QTreeWidgetItem* node) {
  return node->parent() && !node->parent()->parent() && node->text(0) == Text(3);
}

}  // namespace

namespace devices {
bool HasRight(const PluginContext& ctx, const std::string& right) {
  return std::find(ctx.rightIds.begin(), ctx.rightIds.end(), right) != ctx.rightIds.end();
}
}  // namespace devices

// handOver_ takes the window from c_ because `controls` has been moved from by then; c_ therefore
// has to be declared before handOver_ in the class.
DeviceViews::DeviceViews(PluginContext& context, DeviceViewControls controls)
    : ctx_(context), c_(std::move(controls)), handOver_(std::make_unique<GuiHandOver>(c_.window)) {
  // Both dialogs give an empty text when the user cancels, and the menu handlers take that as no
  // file chosen.
  askSaveFile = [this](const QString& proposed) {
    return QFileDialog::getSaveFileName(c_.window, QString(), proposed, "Excel file(*.xlsx)").toStdString();
  };
  askOpenFile = [this] {
    return QFileDialog::getOpenFileName(c_.window, QString(), QString(), "Excel file(*.xlsx)").toStdString();
  };
}

bool DeviceViews::rightHeld(const char* right) const { return devices::HasRight(ctx_, right); }

// ---- device list ----

void DeviceViews::initDeviceListColumns() {
  c_.listModel->setHeaders(QStringList(10, QString()));
  c_.listModel->setCellToolTips(true);
  for (int col = 0; col < 10; ++col) c_.lvInformation->setColumnWidth(col, kColumnWidths[col]);
  c_.lvInformation->installEventFilter(new ListSelectAll(c_.lvInformation, [this] { tellSelectedPage(); }));
}

void DeviceViews::tellSelectedPage() {
  // The list holds one page: what acts on the selection acts on these rows only, and says so.
  std::size_t listed = 0;
  {
    std::lock_guard lock(ctx_.DevicesLock());
    if (GDeviceDeque::exists()) listed = GDeviceDeque::instance()->rows.size();
  }
  const int shown = c_.listModel->itemCount();
  // With 120 rows listed and 50 on the page the text gets 50 and 70, the rows selected and the
  // rows left out. When the page holds the whole list nothing is said.
  if (!c_.setStatusText || shown == 0 || listed <= static_cast<std::size_t>(shown)) return;
  c_.setStatusText(qs(LoadLangFormat(30153, "%d%lld", shown, static_cast<long long>(listed) - shown)));
}

// Appends without clearing, so the caller empties the rows first and can gather several groups in
// turn. Group -2 takes every device, -1 those without a group. The pointers go straight to the
// map's records, which a std::map does not move when others are inserted or erased.
void DeviceViews::collectGroupDevices(int groupId) {
  std::lock_guard lock(ctx_.DevicesLock());
  DeviceDeque& rows = GDeviceDeque::instance()->rows;
  for (auto& [key, device] : ctx_.devices)
    if (groupId == -2 || device.groupId == groupId) rows.push_back(&device);
}

// Index of the page's first row in the cached rows: page 3 at 50 a page starts at 100. It relies
// on currentPage being at least 1, which updatePaging enforces.
int DeviceViews::pageOffset() const { return (ctx_.currentPage - 1) * ctx_.pageSize; }

// Recounts the rows and brings the current page back into range, so it has to run before anything
// uses pageOffset() on a changed list. With 101 rows at 50 a page there are 3 pages, and a current
// page of 5 becomes 3. An empty list still has page 1 of 1.
void DeviceViews::updatePaging() {
  {
    std::lock_guard lock(ctx_.DevicesLock());
    ctx_.rowCount = static_cast<int>(GDeviceDeque::instance()->rows.size());
  }
  c_.lblSum->setText(QString::number(ctx_.rowCount));
  const int size = std::max(1, ctx_.pageSize);
  ctx_.pageCount = std::max(1, ctx_.rowCount / size + (ctx_.rowCount % size ? 1 : 0));
  ctx_.currentPage = std::clamp(ctx_.currentPage, 1, ctx_.pageCount);
  c_.lblPage->setText(QString("%1/%2").arg(ctx_.currentPage).arg(ctx_.pageCount));
  qarv::plugin::ApplyPageButtons(c_.btnHome, c_.btnPrior, c_.btnNext, c_.btnEnd, ctx_.currentPage, ctx_.pageCount);
}

void DeviceViews::showDevicePage() {
  updatePaging();
  c_.lvInformation->clearSelection();
  // The last page may be short: 120 rows at 50 a page leave 20 on page 3. The lower bound gives an
  // empty page when there are no rows.
  c_.listModel->setItemCount(std::clamp(ctx_.rowCount - pageOffset(), 0, ctx_.pageSize));
  c_.listModel->repaint();
  // Name, serial and manufacturer as long as the page holds them (20-character serials), whole on
  // hover too.
  vcl::WidenColumnsToRows(c_.lvInformation, {1, 3, 5});
}

// Sorts the part of the rows that the page shows and leaves the other pages as they are. A sort
// code without a rule changes nothing.
void DeviceViews::sortDevicePage() {
  const int offset = pageOffset();
  const int n = c_.listModel->itemCount();
  DeviceLess rule = DeviceSortRule(ctx_.sortCode);
  if (!rule) return;
  std::lock_guard lock(ctx_.DevicesLock());
  DeviceDeque& rows = GDeviceDeque::instance()->rows;
  // The item count dates from the last showDevicePage, and the rows may have shrunk since. The
  // slice would then run past their end, so the sort is left out.
  if (static_cast<int>(rows.size()) < offset + n) return;
  std::sort(rows.begin() + offset, rows.begin() + offset + n,
            [rule](const DeviceData* a, const DeviceData* b) { return rule(*a, *b); });
}

void DeviceViews::lvInformationColumnClick(int column) {
  if (column < 0 || column >= 10) return;
  ctx_.sortColumn = column;
  // Each column remembers its own direction and a click flips it. Column 3 going from ascending to
  // descending gets code 3 + 256 = 259.
  ctx_.sortAscending[column] = !ctx_.sortAscending[column];
  const bool up = ctx_.sortAscending[column];
  ctx_.sortCode = static_cast<std::int16_t>(up ? column : column + kDescending);
  // The sort works on the slice that is on screen, so it comes before showDevicePage, which
  // repaints the cells from the reordered rows.
  sortDevicePage();
  showDevicePage();
  QHeaderView* header = c_.lvInformation->horizontalHeader();
  header->setSortIndicatorShown(true);
  header->setSortIndicator(column, up ? Qt::AscendingOrder : Qt::DescendingOrder);
}

std::string DeviceViews::loadGroupPath(int groupId) const { return GroupPathText(ctx_, groupId); }

// Called with a row of the page, which pageOffset() turns into an index of the cached rows. A row
// that has gone since the page was counted, or a cache that does not exist, gives an empty text.
// The lock is held until the text is built, since the record is read in place.
QString DeviceViews::cellText(int row, int column) const {
  std::lock_guard lock(ctx_.DevicesLock());
  if (!GDeviceDeque::exists()) return {};
  const DeviceDeque& rows = GDeviceDeque::instance()->rows;
  const std::size_t index = static_cast<std::size_t>(pageOffset() + row);
  if (index >= rows.size()) return {};
  const DeviceData& d = *rows[index];
  switch (column) {
    case 0: return QString::number(d.id);
    case 1: return qs(d.deviceName);
    case 2: return qs(d.oui);
    case 3: return qs(d.serialNumber);
    case 4: return qs(d.ipAddress);
    case 5: return qs(d.manufacturer);
    case 6: return qs(d.softwareVersion);
    case 7: {
      if (d.firstOnlineTime == 0) return {};
      char text[32] = {};
      gmt_datetime_to_string(d.firstOnlineTime, text);
      return QString::fromLatin1(text);
    }
    case 8: return d.groupId == -1 ? QString() : qs(loadGroupPath(d.groupId));
    default: return {};  // the status (column 9) shows as its image alone
  }
}

// Gives no value where cellText would give an empty text, so a vanished row has neither an image
// nor an accessible text.
std::optional<int> DeviceViews::statusOfRow(int row) const {
  std::lock_guard lock(ctx_.DevicesLock());
  if (!GDeviceDeque::exists()) return std::nullopt;
  const DeviceDeque& rows = GDeviceDeque::instance()->rows;
  const std::size_t index = static_cast<std::size_t>(pageOffset() + row);
  if (index >= rows.size()) return std::nullopt;
  return rows[index]->status;
}

QVariant DeviceViews::cellImage(int row, int column) const {
  const std::optional<int> status = column == 9 ? statusOfRow(row) : std::nullopt;
  return status ? QVariant(qarv::plugin::DeviceStatusImage(*status)) : QVariant();
}

// The status column has no text of its own in cellText; this puts its image into words, with 1 as
// one state and every other value as the other.
QString DeviceViews::cellAccessibleText(int row, int column) const {
  if (column != 9) return {};
  const std::optional<int> status = statusOfRow(row);
  return status ? Text(*status == 1 ? 30079 : 30080) : QString();
}

void DeviceViews::collectSelectedDeviceKeys(std::vector<std::string>& keys) const {
  QModelIndexList selected = c_.lvInformation->selectionModel()->selectedRows();
  // Qt does not promise an order for the selected rows; sorting by row number hands the keys on in
  // list order.
  std::sort(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  // From the records: a cell shows a text, and a serial that is not UTF-8 does not survive it.
  std::lock_guard lock(ctx_.DevicesLock());
  const DeviceDeque& rows = GDeviceDeque::instance()->rows;
  for (const QModelIndex& r : selected) {
    const std::size_t index = static_cast<std::size_t>(pageOffset() + r.row());
    // Appends to `keys`, so a caller that reuses a vector clears it first. A selected row beyond
    // the present rows is passed over.
    if (index < rows.size()) keys.push_back(MakeDeviceKey(*rows[index]));
  }
}

// The same walk as collectSelectedDeviceKeys, giving record ids for the requests that name devices
// by number.
void DeviceViews::collectSelectedDeviceIds(std::vector<int>& ids) const {
  QModelIndexList selected = c_.lvInformation->selectionModel()->selectedRows();
  std::sort(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::lock_guard lock(ctx_.DevicesLock());
  const DeviceDeque& rows = GDeviceDeque::instance()->rows;
  for (const QModelIndex& r : selected) {
    const std::size_t index = static_cast<std::size_t>(pageOffset() + r.row());
    if (index < rows.size()) ids.push_back(rows[index]->id);
  }
}

int DeviceViews::selectedRowCount() const {
  return static_cast<int>(c_.lvInformation->selectionModel()->selectedRows().size());
}

void DeviceViews::btnHomeClick() {
  ctx_.currentPage = 1;
  showDevicePage();
}

void DeviceViews::cbEachPageChange() {
  const int size = c_.cbEachPage->currentText().toInt();
  // A text that is no positive number converts to 0 or less and leaves the page size as it was.
  if (size <= 0) return;
  ctx_.pageSize = size;
  showDevicePage();
}

// Builds the rows anew for the selected group. They come back in the order of the device map,
// whatever a search or a sort had arranged; followDeviceChanges is the variant that keeps the
// order. The page number stays unless the list became too short for it.
void DeviceViews::reloadRows() {
  {
    std::lock_guard lock(ctx_.DevicesLock());
    GDeviceDeque::instance()->clear();
  }
  collectGroupDevices(ctx_.selectedGroup);
  showDevicePage();
}

// Rebuilds the rows after the device map changed while keeping what the user sees: surviving rows
// stay in their order, new ones go to the end, and the selection follows the records. If the rows
// were c, a, b and the map now holds a, c, d, the result is c, a, d.
void DeviceViews::followDeviceChanges() {
  // Rows are compared as records, never read: a record may have gone since the rows were built.
  std::unordered_set<const DeviceData*> selected;
  DeviceDeque before;
  {
    std::lock_guard lock(ctx_.DevicesLock());
    DeviceDeque& rows = GDeviceDeque::instance()->rows;
    for (const QModelIndex& r : c_.lvInformation->selectionModel()->selectedRows()) {
      const std::size_t index = static_cast<std::size_t>(pageOffset() + r.row());
      if (index < rows.size()) selected.insert(rows[index]);
    }
    // The swap saves the old order and leaves the rows empty, as collectGroupDevices needs them.
    // From here on the pointers in `before` may be stale, so they are compared but not followed.
    before.swap(rows);
  }
  collectGroupDevices(ctx_.selectedGroup);
  {
    std::lock_guard lock(ctx_.DevicesLock());
    DeviceDeque& rows = GDeviceDeque::instance()->rows;
    // `now` drops old rows whose record is gone or has left the group; `kept` tells which
    // collected rows are new. Sets make both passes linear in the length of the list.
    const std::unordered_set<const DeviceData*> now(rows.begin(), rows.end());
    const std::unordered_set<const DeviceData*> kept(before.begin(), before.end());
    DeviceDeque ordered;
    for (DeviceData* d : before)
      if (now.count(d)) ordered.push_back(d);
    for (DeviceData* d : rows)
      if (!kept.count(d)) ordered.push_back(d);
    rows.swap(ordered);
  }
  // The current row is kept by its number, whereas the selection is kept by record. It is taken
  // before showDevicePage changes the item count.
  const QModelIndex current = c_.lvInformation->currentIndex();
  showDevicePage();
  if (selected.empty()) return;
  QItemSelection again;
  {
    std::lock_guard lock(ctx_.DevicesLock());
    const DeviceDeque& rows = GDeviceDeque::instance()->rows;
    for (int r = 0; r < c_.listModel->itemCount(); ++r) {
      const std::size_t index = static_cast<std::size_t>(pageOffset() + r);
      if (index < rows.size() && selected.count(rows[index]))
        again.select(c_.listModel->index(r, 0), c_.listModel->index(r, 0));
    }
  }
  // One cell a row is enough in `again`, since the Rows flag widens it to the whole row. The
  // current index is then set with NoUpdate, which leaves this selection alone.
  c_.lvInformation->selectionModel()->select(again, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (current.isValid() && current.row() < c_.listModel->itemCount())
    c_.lvInformation->selectionModel()->setCurrentIndex(c_.listModel->index(current.row(), 0), QItemSelectionModel::NoUpdate);
}

// ---- group tree ----

void DeviceViews::buildGroupTree(const std::vector<DeviceGroupData>& groups) {
  QTreeWidget* tree = c_.tvControl;
  // clear() deletes the nodes while both maps still point at them. With the tree's signals
  // blocked, no connected handler runs in that state or on the half-built tree.
  const QSignalBlocker quiet(tree);
  tree->setUpdatesEnabled(false);
  tree->clear();
  ctx_.groupsByNode.clear();
  ctx_.nodesByGroup.clear();
  auto* root = new QTreeWidgetItem(tree, {Text(2)});
  // The root is entered by id alone and has no record in groupsByNode. Groups with parent -2 find
  // their place through this entry, and the handlers that look up a record by node find none for
  // the root.
  ctx_.nodesByGroup[-2] = root;
  auto* none = new QTreeWidgetItem(root, {Text(3)});
  ctx_.groupsByNode[none] = DeviceGroupData{-1, -2, LoadLangString(3), "", 1};
  ctx_.nodesByGroup[-1] = none;
  for (const DeviceGroupData& g : groups) {
    auto parent = ctx_.nodesByGroup.find(g.parentId);
    if (parent == ctx_.nodesByGroup.end()) continue;  // listed before its parent
    auto* node = new QTreeWidgetItem(parent->second, {qs(g.name)});
    ctx_.groupsByNode[node] = g;
    ctx_.nodesByGroup[g.id] = node;
  }
  tree->expandAll();
  tree->setUpdatesEnabled(true);
}

// Picks the listed devices from the selected node: the root lists all of them, the pseudo-group
// those with group -1. The rows are emptied first because collectGroupDevices appends. Without a
// selection the present list stays.
void DeviceViews::tvControlChange() {
  const QList<QTreeWidgetItem*> selected = c_.tvControl->selectedItems();
  if (selected.isEmpty()) return;
  QTreeWidgetItem* node = selected.first();
  if (c_.setStatusText) c_.setStatusText(node->text(0));
  ctx_.viewGroups.clear();
  {
    std::lock_guard lock(ctx_.DevicesLock());
    GDeviceDeque::instance()->clear();
  }
  if (!node->parent()) {
    ctx_.selectedGroup = -2;
    collectGroupDevices(-2);
  } else if (isNoGroupNode(node)) {
    ctx_.selectedGroup = -1;
    collectGroupDevices(-1);
  } else {
    auto entry = ctx_.groupsByNode.find(node);
    if (entry != ctx_.groupsByNode.end()) {
      ctx_.viewGroups[entry->second.id] = node;
      ctx_.selectedGroup = entry->second.id;
    }
    for (QTreeWidgetItem* n = node->childCount() ? node->child(0) : nullptr; n; n = n->childCount() ? n->child(0) : nullptr) {
      auto g = ctx_.groupsByNode.find(n);
      if (g != ctx_.groupsByNode.end()) ctx_.viewGroups[g->second.id] = n;
    }
    for (const auto& [id, n] : ctx_.viewGroups) collectGroupDevices(id);
  }
  showDevicePage();
}

bool DeviceViews::tvControlContextPopup(const QPoint& at) {
  QTreeWidgetItem* node = c_.tvControl->itemAt(at);
  if (!node) return false;
  // The menu's handlers act on the current item and know nothing of the click's position, so the
  // node under the mouse has to become current before the menu opens.
  c_.tvControl->setCurrentItem(node);
  const bool root = !node->parent();
  const bool none = isNoGroupNode(node);
  // A group can be added under the root or a real group, renamed if it is a real group, and
  // deleted if it has no children besides. The handlers test the node again themselves.
  c_.menuItem("pmAddGroupItem")->setEnabled(!none);
  c_.menuItem("pmModifyGroupItem")->setEnabled(!root && !none);
  c_.menuItem("pmDeleteGroupItem")->setEnabled(!root && !none && node->childCount() == 0);
  return true;
}

void DeviceViews::pmAddGroupItemClick() {
  if (!rightHeld("DEV_GRP_ADD")) return;
  QTreeWidgetItem* node = c_.tvControl->currentItem();
  if (!node || isNoGroupNode(node)) return;
  DeviceGroupParam param;
  param.context = &ctx_;
  if (!node->parent()) {
    // Directly under the root the level is 0; under a group it is one more than the group's, so a
    // child of a level 0 group gets level 1.
    param.group.parentId = -2;
    param.group.level = 0;
  } else {
    auto entry = ctx_.groupsByNode.find(node);
    if (entry == ctx_.groupsByNode.end()) return;
    param.group.parentId = entry->second.id;
    param.group.level = entry->second.level + 1;
  }
  // `node` and `entry` are not used after this call, as a push may have replaced the tree by then;
  // what is needed later is in `param`.
  LaunchPluginForm(kInventoryPlugin, "CreateAddDeviceGroupForm", GetLangLibrary(), qApp, &param);
  if (!param.accepted) return;
  // Pushes are applied while the form waits: the parent is found again, and the group may be
  // placed already.
  auto parent = ctx_.nodesByGroup.find(param.group.parentId);
  if (parent != ctx_.nodesByGroup.end()) parent->second->setExpanded(true);
  placeGroupNode(param.group);
}

// Changes the name in the tree and the name and description in the record, but neither the parent
// nor the level, so the group stays where it is. Returns false when the id has no node.
bool DeviceViews::renameGroupNode(const DeviceGroupData& g) {
  auto known = ctx_.nodesByGroup.find(g.id);
  if (known == ctx_.nodesByGroup.end()) return false;
  auto entry = ctx_.groupsByNode.find(known->second);
  if (entry != ctx_.groupsByNode.end()) {
    entry->second.name = g.name;
    entry->second.description = g.description;
  }
  known->second->setText(0, qs(g.name));
  return true;
}

// Renames a group that has a node and adds one that has none, so the add form and a push may both
// report the same group without making two nodes. Returns false when an unknown group has a
// negative id or a parent that is not in the tree.
bool DeviceViews::placeGroupNode(const DeviceGroupData& g) {
  if (renameGroupNode(g)) return true;
  auto parent = ctx_.nodesByGroup.find(g.parentId);
  if (parent == ctx_.nodesByGroup.end() || g.id < 0) return false;
  auto* added = new QTreeWidgetItem(parent->second, {qs(g.name)});
  ctx_.groupsByNode[added] = g;
  ctx_.nodesByGroup[g.id] = added;
  return true;
}

void DeviceViews::applyGroupChange(int change, const DeviceGroupData& g) {
  if (g.id < 0) return;  // the root and "no group" are the client's own
  // Each push comes on a connection of its own, so two changes made close together may arrive in
  // either order: a deleted group never comes back, and an add never undoes a rename.
  if (change == kGroupDeleted) {
    removeGroupNode(g.id);
    return;
  }
  // If the rename of group 7 comes before its add, placeGroupNode adds 7 under the new name; the
  // add then finds it in the tree and is dropped, which keeps the newer name.
  if (deletedGroups_.count(g.id) || (change == kGroupAdded && ctx_.nodesByGroup.count(g.id))) return;
  // A group under a parent this client never saw: its tree missed something, so it reads it anew.
  if (!placeGroupNode(g)) {
    pmRefreshGroupItemClick();
    return;
  }
  c_.listModel->repaint();  // the Group column names the group now
}

void DeviceViews::pmModifyGroupItemClick() {
  if (!rightHeld("DEV_GRP_MOD")) return;
  QTreeWidgetItem* node = c_.tvControl->currentItem();
  auto entry = node ? ctx_.groupsByNode.find(node) : ctx_.groupsByNode.end();
  // The root has no record and the pseudo-group has id -1, so both stop here, as does a tree
  // without a current item.
  if (entry == ctx_.groupsByNode.end() || entry->second.id < 0) return;
  DeviceGroupParam param;
  param.context = &ctx_;
  param.group = entry->second;
  LaunchPluginForm(kInventoryPlugin, "CreateModifyDeviceGroupForm", GetLangLibrary(), qApp, &param);
  if (!param.accepted) return;
  renameGroupNode(param.group);  // found again by id: a push may have changed the tree meanwhile
}

void DeviceViews::pmDeleteGroupItemClick() {
  if (!rightHeld("DEV_GRP_DEL")) return;
  QTreeWidgetItem* node = c_.tvControl->currentItem();
  auto entry = node ? ctx_.groupsByNode.find(node) : ctx_.groupsByNode.end();
  // Only a group of the module's without sub-groups; the root and "no group" are the client's.
  if (entry == ctx_.groupsByNode.end() || entry->second.id < 0 || node->childCount() > 0) return;
  if (Box(c_.window, 30104, vcl::MB_YESNO | vcl::MB_ICONINFORMATION) != vcl::IDYES) return;
  // The id and the connection data are copied before the request, because the tree may change
  // while it runs and `entry` may then be invalid. The worker works with these copies and does not
  // read ctx_.
  const int id = entry->second.id;
  const std::string host = ctx_.hubHost, login = ctx_.loginName;
  const int port = ctx_.hubPort;
  // Any result but 1 leaves the tree and the devices as they are.
  if (CallOffGuiThread([&] { return deleteDeviceGroupRequest(host, port, login, id); }) != 1) return;
  removeGroupNode(id);
}

// Shared by the delete command and the push of a deletion, so the same group may be reported
// twice; the second call finds no node and ends.
void DeviceViews::removeGroupNode(int id) {
  deletedGroups_.insert(id);  // ids are not given again
  // The tree may have changed while a request was out (a refresh, a push): find the group again.
  auto nodeOf = ctx_.nodesByGroup.find(id);
  if (nodeOf == ctx_.nodesByGroup.end()) return;
  QTreeWidgetItem* node = nodeOf->second;
  if (node->childCount() > 0) {
    // The module deletes only groups without sub-groups: this tree is behind, so it reads it anew.
    pmRefreshGroupItemClick();
    return;
  }
  auto entry = ctx_.groupsByNode.find(node);
  // Both map entries go before the node is deleted further down, so no lookup can return a deleted
  // node.
  ctx_.nodesByGroup.erase(nodeOf);
  if (entry != ctx_.groupsByNode.end()) ctx_.groupsByNode.erase(entry);
  // The module moved the group's devices to no group; the client's records follow.
  {
    std::lock_guard lock(ctx_.DevicesLock());
    for (auto& [key, device] : ctx_.devices)
      if (device.groupId == id) device.groupId = -1;
  }
  ctx_.viewGroups.erase(id);
  // Has to be asked while the node exists; afterwards it tells whether the list needs another
  // group.
  const bool wasSelected = node->isSelected();
  {
    const QSignalBlocker quiet(c_.tvControl);
    delete node;
  }
  // When the list showed the removed group, it goes over to the root. tvControlChange is called
  // directly, so the rows are rebuilt even if moving the current item triggers nothing.
  if (wasSelected || ctx_.selectedGroup == id) {
    if (QTreeWidgetItem* root = c_.tvControl->topLevelItem(0)) c_.tvControl->setCurrentItem(root);
    tvControlChange();
  } else if (ctx_.selectedGroup == -1) {
    reloadRows();  // the group's devices join the devices without a group
  } else {
    // The list stays, but rows whose device was in the group now show an empty Group column.
    c_.listModel->repaint();
  }
}

void DeviceViews::pmRefreshGroupItemClick() {
  std::vector<DeviceGroupData> groups;
  const std::string host = ctx_.hubHost;
  const int port = ctx_.hubPort;
  // A result of 0 keeps the present tree.
  if (CallOffGuiThread([&] { return queryAllDeviceGroupRequest(host, port, groups); }) == 0) return;
  // Deletes every old node, so a QTreeWidgetItem pointer taken earlier is invalid afterwards.
  // removeGroupNode and applyGroupChange return right after calling this method for that reason.
  buildGroupTree(groups);
  // The new tree marks the group the list shows, as the old one did.
  auto shown = ctx_.nodesByGroup.find(ctx_.selectedGroup);
  if (shown != ctx_.nodesByGroup.end()) {
    const QSignalBlocker quiet(c_.tvControl);
    c_.tvControl->setCurrentItem(shown->second);
  }
}

// ---- searches ----

void DeviceViews::btnSearchClick() {
  const std::string text = c_.edtCondition->text().toStdString();
  if (text.empty()) {
    Box(c_.window, 30105, vcl::MB_ICONINFORMATION);
    return;
  }
  // The search covers the whole cached list, not just the page on screen. The matches move to the
  // front, so showing page 1 brings them into view and the other rows follow them.
  const SearchPattern pattern = SearchPattern::parse(text);
  int found = 0;
  {
    std::lock_guard lock(ctx_.DevicesLock());
    // The serial number alone finds its device too: an operator seldom knows the OUI.
    found = MoveMatchesToFront(GDeviceDeque::instance()->rows, [&](const DeviceData& d) {
      return pattern.matches(MakeDeviceKey(d)) || pattern.matches(d.serialNumber);
    });
  }
  if (found == 0) {
    Box(c_.window, 30106, vcl::MB_ICONINFORMATION);
    return;
  }
  btnHomeClick();
  // The matches of page 1 are selected, ready for a command, the first one in view.
  const int shown = std::min(found, c_.listModel->itemCount());
  if (shown > 0) {
    QItemSelection matches(c_.listModel->index(0, 0), c_.listModel->index(shown - 1, 0));
    c_.lvInformation->selectionModel()->select(matches, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    c_.lvInformation->selectionModel()->setCurrentIndex(c_.listModel->index(0, 0), QItemSelectionModel::NoUpdate);
    c_.lvInformation->scrollToTop();
  }
  // Reached only when something was found, so texts without a match do not take up one of the ten
  // records.
  SaveSearchHistory(text);
}

void DeviceViews::btnAdvanceSearchClick() {
  // The global pointer is set just for the time the form is open and is null again afterwards.
  // Page 1 is shown however the form was closed.
  AdvanceSearchForm = new TAdvanceSearchForm(c_.window, ctx_);
  AdvanceSearchForm->ShowModal();
  delete AdvanceSearchForm;
  AdvanceSearchForm = nullptr;
  btnHomeClick();
}

// ---- commands on the list ----

void DeviceViews::btnRefreshClick() {
  reloadAll();
  c_.tvControl->setFocus();
}

void DeviceViews::reloadAll() {
  // The maps and the rows stay until the loading replaces them (a complete device list empties the
  // rows itself before it may erase records), so no node and no row is ever without its record.
  c_.btnRefresh->setEnabled(false);
  qarv::plugin::Outcome outcome = qarv::plugin::Outcome::Done;
  // Without a callback there is nothing to read, and the rows are simply rebuilt from the map.
  // Otherwise the callback says whether the lists were read whole and sets `outcome` for the
  // message below.
  const bool whole = !c_.reloadAll || c_.reloadAll(outcome);
  c_.btnRefresh->setEnabled(true);
  if (whole) {
    reloadRows();
  } else {
    // The rows as they were, in their order and with their selection; records a part of the list
    // brought follow.
    followDeviceChanges();
    qarv::plugin::ShowListUnread(c_.window, outcome);
  }
}

void DeviceViews::lvInformationContextPopup(const QPoint& at) {
  static const char* const kDeviceItems[] = {"pmDetailItem",      "pmN3",          "pmDeleteItem",  "pmN4",
                                             "pmN5",              "pmAddToGroupItem", "pmSetInformInterval",
                                             "pmSetPollInterval", "pmDataModel",   "pmReboot",      "pmFactoryReset"};
  if (!c_.lvInformation->indexAt(at).isValid()) {
    // Beside the rows no command has a device to act on, so the device items are hidden and the
    // general ones stay.
    for (const char* name : kDeviceItems)
      if (QAction* a = c_.menuItem(name)) a->setVisible(false);
    return;
  }
  // Items hidden by a click beside the rows get their visibility back through this table. A name
  // added to kDeviceItems therefore needs a bind line as well, or nothing here would show it
  // again.
  TRightsTable table;
  auto bind = [&](const char* right, const char* name) {
    if (QAction* a = c_.menuItem(name)) table.emplace(right, TMenuTable{a, 0});
  };
  bind("DEV_DETAIL", "pmDetailItem");
  bind("DEV_DETAIL", "pmN3");
  bind("DEV_DEL", "pmDeleteItem");
  bind("DEV_DEL", "pmN4");
  bind("DEV_ADOGRP", "pmAddToGroupItem");
  bind("DEV_ADOGRP", "pmN5");
  bind("DEV_INFORM", "pmSetInformInterval");
  bind("DEV_POLL", "pmSetPollInterval");
  bind("DEV_DATAM", "pmDataModel");
  bind("DEV_DATAM", "N6");
  bind("DEV_REBOOT", "pmReboot");
  bind("DEV_RESET", "pmFactoryReset");
  ApplyOperatorRights(table, ctx_.rightIds);
}

void DeviceViews::lvInformationDblClick() {
  QAction* detail = c_.menuItem("pmDetailItem");
  // The item's visibility may still be that of the last popup, which hides it after a click beside
  // the rows. Applying the right first makes the test below depend on the right alone.
  ApplyOperatorRights(TRightsTable{{"DEV_DETAIL", TMenuTable{detail, 0}}}, ctx_.rightIds);
  if (!detail->isVisible() || selectedRowCount() == 0) return;
  pmDetailItemClick();
}

void DeviceViews::pmDetailItemClick() {
  if (!rightHeld("DEV_DETAIL")) return;
  LaunchPluginForm(kInventoryPlugin, "CreateModifyDeviceDetailForm", GetLangLibrary(), qApp, &ctx_);
}

void DeviceViews::pmDeleteItemClick() {
  if (!rightHeld("DEV_DEL")) return;
  // The tasks that still wait for a selected device are named: their rows of it end.
  std::vector<int> ids;
  collectSelectedDeviceIds(ids);
  HoldingTasks holding;
  if (!ids.empty()) {
    const std::string host = ctx_.hubHost;
    const int port = ctx_.hubPort;
    CallOffGuiThread([&] { return queryTasksHoldingDevicesRequest(host, port, ids, holding); });
  }
  // An empty answer, whether no task waits, nothing is selected or the query brought nothing,
  // leads to the plain question; otherwise the tasks are named with a warning icon.
  const int answer = holding.empty()
                         ? Box(c_.window, 30107, vcl::MB_YESNO | vcl::MB_ICONINFORMATION)
                         : vcl::MessageBox(c_.window,
                                           QString::fromStdString(LoadLangFormat(30190, "%s", HoldingTasksText(holding).c_str())),
                                           Text(1), vcl::MB_YESNO | vcl::MB_ICONWARNING);
  if (answer != vcl::IDYES) return;
  // The selection is read again after the question, since the list may have changed while the box
  // was open. The ids gathered above served the query alone; what is deleted comes from the keys
  // collected now.
  if (selectedRowCount() == 0) {
    Box(c_.window, 30108, vcl::MB_ICONINFORMATION);
    return;
  }
  ctx_.selectedDeviceKeys.clear();
  collectSelectedDeviceKeys(ctx_.selectedDeviceKeys);
  BatchInput input;
  input.mode = 0;
  input.keys = ctx_.selectedDeviceKeys;
  RunBatch(c_.window, ctx_, std::move(input));
  showDevicePage();
}

namespace {
template <class Form>
void runIntervalDialog(QWidget* owner, PluginContext& ctx) {
  Form form(owner, ctx);
  form.ShowModal();
}
}  // namespace

void DeviceViews::pmSetInformIntervalClick() {
  if (!rightHeld("DEV_INFORM")) return;
  if (selectedRowCount() == 0) {
    Box(c_.window, 30108, vcl::MB_ICONINFORMATION);
    return;
  }
  // The form gets just the window and ctx_, so the selection reaches it through
  // selectedDeviceKeys. The vector is cleared because collectSelectedDeviceKeys appends and would
  // otherwise add to the devices of an earlier command.
  ctx_.selectedDeviceKeys.clear();
  collectSelectedDeviceKeys(ctx_.selectedDeviceKeys);
  runIntervalDialog<TDeviceInformSettingForm>(c_.window, ctx_);
}

void DeviceViews::pmSetPollIntervalClick() {
  if (!rightHeld("DEV_POLL")) return;
  if (selectedRowCount() == 0) {
    Box(c_.window, 30108, vcl::MB_ICONINFORMATION);
    return;
  }
  ctx_.selectedDeviceKeys.clear();
  collectSelectedDeviceKeys(ctx_.selectedDeviceKeys);
  runIntervalDialog<TDevicePollSettingForm>(c_.window, ctx_);
}

void DeviceViews::pmAddToGroupItemClick() {
  if (!rightHeld("DEV_ADOGRP")) return;
  if (selectedRowCount() == 0) {
    Box(c_.window, 30108, vcl::MB_ICONINFORMATION);
    return;
  }
  ctx_.selectedDeviceKeys.clear();
  collectSelectedDeviceKeys(ctx_.selectedDeviceKeys);
  GroupListForm = new TGroupListForm(c_.window, &ctx_);
  GroupListForm->ShowModal();
  delete GroupListForm;
  GroupListForm = nullptr;
  // A device given another group may no longer belong to the listed one, so the rows are gathered
  // again.
  reloadRows();
}

void DeviceViews::rpcCommand(unsigned questionId, const char* method) {
  if (Box(c_.window, questionId, vcl::MB_YESNO | vcl::MB_ICONINFORMATION) != vcl::IDYES) return;
  BatchInput input;
  input.mode = 4;
  collectSelectedDeviceIds(input.deviceIds);
  input.method = method;
  // `any` and `count` are taken now because `input` is moved into the lambda below and from there
  // into RunBatch, after which its ids can't be counted.
  const bool any = !input.deviceIds.empty();
  // Both items stay off until the withdrawal started by tmRebootTimer has finished and turns them
  // on again.
  c_.menuItem("pmReboot")->setEnabled(false);
  c_.menuItem("pmFactoryReset")->setEnabled(false);
  const int count = static_cast<int>(input.deviceIds.size());
  const unsigned queued = std::string(method) == "Reboot" ? 30151 : 30152;
  // One request a device, on the batch form's worker; a failure is said there and stops it.
  // Queued is not done: the CPEs answer in their sessions, and a refusal is reported when it comes,
  // in its own box after this one (a CPE in session answers while the batch or this box is open).
  // The withdrawal's 10 s run from the queueing, not from whenever the box is closed: a device
  // reached later is not surprised by a reboot, as the box says.
  ctx_.ShowInTurn([this, input = std::move(input), any, count, queued]() mutable {
    const bool ran = RunBatch(c_.window, ctx_, std::move(input));
    // Started even when the batch did not run to its end: the timer's tick is what leads to the
    // menu items being enabled again, and operations queued before a failure still have to be
    // withdrawn.
    c_.tmReboot->start();
    if (ran && any)
      vcl::MessageBox(c_.window, QString::fromStdString(LoadLangFormat(queued, "%d", count)), Text(1), vcl::MB_OK);
  });
}

void DeviceViews::pmRebootClick() {
  if (rightHeld("DEV_REBOOT")) rpcCommand(30112, "Reboot");
}

void DeviceViews::pmFactoryResetClick() {
  if (rightHeld("DEV_RESET")) rpcCommand(30113, "FactoryReset");
}

void DeviceViews::tmRebootTimer() {
  if (withdrawing_) return;  // the next tick takes what was queued meanwhile
  c_.tmReboot->stop();
  // withdrawing_ is cleared by the worker's last act, so the thread has as good as ended and the
  // join does not hold the window. It is needed because assigning to a std::thread that is still
  // joinable ends the program.
  if (withdrawal_.joinable()) withdrawal_.join();
  withdrawing_ = true;
  std::vector<RpcOperatorData> ops;
  // The swap empties the pending list on the GUI thread, so operations queued from now on wait for
  // the next round, and the worker has a list of its own.
  ops.swap(ctx_.pendingRpcOperations);
  // One DeleteRpcOperator each, on a worker: a hub that hangs must not hold the window.
  withdrawal_ = std::thread([this, ops = std::move(ops), host = ctx_.hubHost, port = ctx_.hubPort,
                             login = ctx_.loginName] {
    for (const RpcOperatorData& op : ops) {
      if (stopWithdrawal_) break;
      deleteRpcOperatorRequest(host.c_str(), port, login.c_str(), op.id);
    }
    // The flag and the menu items belong to the GUI thread, so the worker posts this step there.
    handOver_->post([this] {
      withdrawing_ = false;
      c_.menuItem("pmReboot")->setEnabled(true);
      c_.menuItem("pmFactoryReset")->setEnabled(true);
    });
  });
}

// The order matters: the flag ends the worker's loop after the request in progress, the join waits
// for that request, and handOver_ is closed last because the worker may post to it until it ends.
DeviceViews::~DeviceViews() {
  stopWithdrawal_ = true;
  if (withdrawal_.joinable()) withdrawal_.join();
  handOver_->close();
}

// ---- export and import ----

void DeviceViews::pmExportItemClick() {
  if (!rightHeld("DEV_EXPORT")) return;
  QTreeWidgetItem* node = c_.tvControl->currentItem();
  const QString proposed = (!node || !node->parent() ? Text(2) : node->text(0)) + ".xlsx";
  const std::string chosen = askSaveFile ? askSaveFile(proposed) : std::string();
  if (!chosen.empty()) exportDevices(chosen);
}

void DeviceViews::exportDevices(const std::string& chosenFile) {
  // -2 exports all devices and stands for the root or no current node; the pseudo-group has a
  // record and gives -1.
  int groupId = -2;
  QTreeWidgetItem* node = c_.tvControl->currentItem();
  if (node && node->parent()) {
    auto entry = ctx_.groupsByNode.find(node);
    if (entry != ctx_.groupsByNode.end()) groupId = entry->second.id;
  }
  const std::string file = ExportFileName(chosenFile);
  // Asked about the final name, which may differ from the chosen one: "a.xls" is written as
  // "a.xlsx", a file the dialog did not ask about.
  if (QFileInfo::exists(qs(file))) {
    const QString question = QString::fromStdString(LoadLangFormat(40206, "%s", file.c_str()));
    // The old file stays until the new one is complete.
    if (vcl::MessageBox(nullptr, question, Text(1), vcl::MB_OKCANCEL | vcl::MB_ICONQUESTION) != vcl::IDOK) return;
  }
  bool started = false, saved = false;
  ExportDeviceDataForm = new TExportDeviceDataForm(c_.window, ctx_, groupId, file, ctx_.rowCount);
  ExportDeviceDataForm->ShowModal();
  // The results are copied before the form that holds them is deleted.
  started = ExportDeviceDataForm->excelStarted;
  saved = ExportDeviceDataForm->saved;
  delete ExportDeviceDataForm;
  ExportDeviceDataForm = nullptr;
  if (!started) return;
  if (saved)
    Box(nullptr, 40211, vcl::MB_OK | vcl::MB_ICONINFORMATION);
  else
    vcl::MessageBox(nullptr, QString::fromStdString(LoadLangFormat(40212, "%s", file.c_str())), Text(1),
                    vcl::MB_OK | vcl::MB_ICONWARNING);
}

void DeviceViews::pmImportItemClick() {
  if (!rightHeld("DEV_IMPORT")) return;
  const std::string file = askOpenFile ? askOpenFile() : std::string();
  if (!file.empty()) importDevices(file);
}

void DeviceViews::importDevices(const std::string& file) {
  ImportDeviceDataForm = new TImportDeviceDataForm(c_.window, ctx_, file);
  ImportDeviceDataForm->ShowModal();
  // The form's results are copied out first, as the message boxes come after its deletion.
  const unsigned refusal = ImportDeviceDataForm->refusalText;
  const int rows = ImportDeviceDataForm->rows, accepted = ImportDeviceDataForm->accepted;
  const int tooLong = ImportDeviceDataForm->tooLong, firstTooLong = ImportDeviceDataForm->firstTooLong;
  const int existing = ImportDeviceDataForm->existing;
  delete ImportDeviceDataForm;
  ImportDeviceDataForm = nullptr;
  // Text 40213 takes the file name, other refusals are fixed texts, and 0 means the import ran and
  // gets its summary.
  if (refusal == 40213)
    vcl::MessageBox(nullptr, QString::fromStdString(LoadLangFormat(40213, "%s", file.c_str())), Text(1),
                    vcl::MB_OK | vcl::MB_ICONWARNING);
  else if (refusal != 0)
    Box(nullptr, refusal, vcl::MB_OK | vcl::MB_ICONWARNING);
  else
    vcl::MessageBox(nullptr, QString::fromStdString(ImportSummary(rows, accepted, existing, tooLong)), Text(1),
                    vcl::MB_OK | vcl::MB_ICONINFORMATION);
  // These rows get a box of their own, and ImportSummary received the same count so that its
  // second line leaves them out.
  if (refusal == 0 && tooLong > 0)
    vcl::MessageBox(nullptr, QString::fromStdString(LoadLangFormat(40214, "%d%d%d", tooLong, firstTooLong,
                                                                   static_cast<int>(kDeviceKeyPartBytes))),
                    Text(1), vcl::MB_OK | vcl::MB_ICONWARNING);
  // Gathers the rows again for the selected node, so that imported devices of that group appear in
  // the list.
  tvControlChange();
}
