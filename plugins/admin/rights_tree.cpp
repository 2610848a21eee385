#include "plugins/admin/rights_tree.h"

#include <QBrush>
#include <QHeaderView>
#include <algorithm>

#include "plugins/host/rights_catalogue.h"
#include "plugins/common/form_text.h"

namespace qarv::admin {

namespace {
constexpr int kGrantRole = Qt::UserRole + 1;  // true: not granted
// The check state the tree last gave the node itself: a click's handler learns from it what the
// person clicked on (the box shows the state after the click).
constexpr int kShownRole = Qt::UserRole + 2;

Qt::CheckState ShownState(const TTreeNode* node) {
  const QVariant v = node->data(0, kShownRole);
  return v.isValid() ? static_cast<Qt::CheckState>(v.toInt()) : Qt::Unchecked;
}
// The root's own caption: the client's text 2 already names the device tree's root.
constexpr unsigned kTextRoot = 36017;

// A caption that is also a menu item's text, without its keyboard mark ("System(&S)" shows "System").
QString NodeCaption(unsigned textId) { return QString::fromStdString(RightCaption(textId)); }

int Level(const TTreeNode* node) {
  int level = 0;
  for (const TTreeNode* p = node->parent(); p; p = p->parent()) ++level;
  return level;
}
}  // namespace

RightsTreeView::RightsTreeView(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setIndentation(19);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    if (quiet_ == 0 && column == 0) nodeToggled(item);
  });
}

void RightsTreeView::Build(TNodeRightMap& nodeRightMap) {
  ++quiet_;
  clear();
  nodeRightMap.clear();
  auto* root = new QTreeWidgetItem(this, {NodeCaption(kTextRoot)});
  SetNodeState(root, Qt::Unchecked);
  std::map<std::string, TTreeNode*> byId;
  for (int i = 0; i < kRightsCatalogueCount; ++i) {
    const RightCatalogueEntry& e = kRightsCatalogue[i];
    const std::string parentId = RightCatalogueParent(e.id);
    TTreeNode* parent = parentId.empty() ? root : byId.at(parentId);
    auto* node = new QTreeWidgetItem(parent, {NodeCaption(e.captionId)});
    SetNodeState(node, Qt::Unchecked);
    byId[e.id] = node;
    nodeRightMap[node] = e.id;
  }
  --quiet_;
  expandAll();
}

bool RightsTreeView::IsNodeChecked(const TTreeNode* node) { return node->checkState(0) != Qt::Unchecked; }

void RightsTreeView::SetNodeChecked(TTreeNode* node, bool checked) {
  SetNodeState(node, checked ? Qt::Checked : Qt::Unchecked);
}

bool RightsTreeView::IsGranted(const TTreeNode* node) { return !node->data(0, kGrantRole).toBool(); }

void RightsTreeView::SetNodeGranted(TTreeNode* node, bool granted) {
  ++quiet_;
  node->setData(0, kGrantRole, !granted);
  if (granted)
    node->setData(0, Qt::ForegroundRole, QVariant());
  else
    node->setForeground(0, QBrush(QColor(128, 128, 128)));
  --quiet_;
}

void RightsTreeView::CheckNodeSubtree(TTreeNode* node, bool checked) {
  SetNodeChecked(node, IsGranted(node) ? checked : false);
  for (int i = 0; i < node->childCount(); ++i) CheckNodeSubtree(node->child(i), checked);
}

namespace {
// Whether every child is fully checked: a parent shows fully ticked only over children that all are,
// granted or not, so an unticked grey right below it shows as partly ticked in both editors.
bool AllChildrenChecked(const TTreeNode* node) {
  for (int i = 0; i < node->childCount(); ++i)
    if (node->child(i)->checkState(0) != Qt::Checked) return false;
  return true;
}

// Unchecked when no granted child is checked (a grey child's check keeps no parent); otherwise fully
// checked when all children are, else partly.
Qt::CheckState ChildrenState(const TTreeNode* node) {
  int some = 0;
  for (int i = 0; i < node->childCount(); ++i) {
    const TTreeNode* child = node->child(i);
    if (RightsTreeView::IsGranted(child) && child->checkState(0) != Qt::Unchecked) ++some;
  }
  if (some == 0) return Qt::Unchecked;
  return AllChildrenChecked(node) ? Qt::Checked : Qt::PartiallyChecked;
}
}  // namespace

void RightsTreeView::SetNodeState(TTreeNode* node, Qt::CheckState state) {
  ++quiet_;
  node->setCheckState(0, state);
  node->setData(0, kShownRole, static_cast<int>(state));
  --quiet_;
}

void RightsTreeView::UpdateParentChecks(TTreeNode* node) {
  // A parent holds its right while any child is ticked, and shows partly ticked while not all are.
  for (TTreeNode* current = node->parent(); current; current = current->parent())
    SetNodeState(current, IsGranted(current) ? ChildrenState(current) : Qt::Unchecked);
}

void RightsTreeView::ShowPartialParents() {
  const std::vector<TTreeNode*> nodes = Nodes();
  // Children before their parents, so a parent sees its children's final states.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    TTreeNode* node = *it;
    if (node->childCount() == 0) continue;
    if (Level(node) == 0) {
      SetNodeState(node, ChildrenState(node));  // the root holds no right of its own
    } else if (IsNodeChecked(node)) {
      SetNodeState(node, AllChildrenChecked(node) ? Qt::Checked : Qt::PartiallyChecked);
    }
  }
}

void RightsTreeView::showPartialBelow(TTreeNode* node) {
  for (int i = 0; i < node->childCount(); ++i) showPartialBelow(node->child(i));
  if (node->childCount() > 0 && IsNodeChecked(node))
    SetNodeState(node, AllChildrenChecked(node) ? Qt::Checked : Qt::PartiallyChecked);
}

namespace {
// Whether a granted right below `node` is unticked: a tick on `node` would add it.
bool UncheckedGrantedBelow(const TTreeNode* node) {
  for (int i = 0; i < node->childCount(); ++i) {
    const TTreeNode* child = node->child(i);
    if ((RightsTreeView::IsGranted(child) && child->checkState(0) == Qt::Unchecked) || UncheckedGrantedBelow(child))
      return true;
  }
  return false;
}
}  // namespace

void RightsTreeView::nodeToggled(TTreeNode* node) {
  const Qt::CheckState before = ShownState(node);
  const bool now = IsNodeChecked(node);
  if (!IsGranted(node)) {
    // A right that may not be granted cannot be checked by a click; taking it away touches nothing else.
    if (!now) {
      SetNodeChecked(node, false);
      return;
    }
    CheckNodeSubtree(node, false);
  } else {
    // A partly ticked right with every granted right below it ticked already cannot grow (only grey
    // ones are missing): the click takes it away, as a click on a fully ticked one does.
    const bool take = now && before == Qt::PartiallyChecked && !UncheckedGrantedBelow(node);
    CheckNodeSubtree(node, now && !take);
    // Grey rights below stay unticked: the parents above them show so.
    showPartialBelow(node);
  }
  UpdateParentChecks(node);
}

std::vector<TTreeNode*> RightsTreeView::Nodes() const {
  std::vector<TTreeNode*> nodes;
  std::function<void(TTreeNode*)> walk = [&](TTreeNode* n) {
    nodes.push_back(n);
    for (int i = 0; i < n->childCount(); ++i) walk(n->child(i));
  };
  for (int i = 0; i < topLevelItemCount(); ++i) walk(topLevelItem(i));
  return nodes;
}

void RightsTreeView::FillRightChecks(const std::function<bool(TTreeNode*)>& rule) {
  for (TTreeNode* node : Nodes())
    if (Level(node) != 0) SetNodeChecked(node, rule(node));
  ShowPartialParents();
}

std::vector<std::string> RightsTreeView::CheckedRights(const TNodeRightMap& nodeRightMap) const {
  std::vector<std::string> rights;
  for (TTreeNode* node : Nodes())
    if (Level(node) != 0 && IsNodeChecked(node) && IsGranted(node)) rights.push_back(NodeRightId(nodeRightMap, node));
  return rights;
}

std::vector<std::string> RightsTreeView::CheckedUngrantedRights(const TNodeRightMap& nodeRightMap) const {
  std::vector<std::string> rights;
  for (TTreeNode* node : Nodes())
    if (Level(node) != 0 && IsNodeChecked(node) && !IsGranted(node)) rights.push_back(NodeRightId(nodeRightMap, node));
  return rights;
}

std::string NodeRightId(const TNodeRightMap& nodeRightMap, const TTreeNode* node) {
  const auto it = nodeRightMap.find(const_cast<TTreeNode*>(node));
  return it == nodeRightMap.end() ? std::string() : it->second;
}

bool RightInList(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace qarv::admin
