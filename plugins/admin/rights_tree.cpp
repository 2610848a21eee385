#include "plugins/admin/rights_tree.h"

#include <QBrush>
#include <QHeaderView>
#include <QRegularExpression>
#include <algorithm>

#include "plugins/host/rights_catalogue.h"
#include "plugins/common/form_text.h"

namespace qarv::admin {

namespace {
constexpr int kGrantRole = Qt::UserRole + 1;  // true: not granted
// The root's own caption: the client's text 2 already names the device tree's root.
constexpr unsigned kTextRoot = 36017;

// A caption that is also a menu item's text, without its keyboard mark ("System(&S)" shows "System").
QString NodeCaption(unsigned textId) {
  QString text = qarv::plugin::LangText(textId);
  static const QRegularExpression mark(QStringLiteral("\\(&[^)]\\)"));
  text.remove(mark);
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove('&').replace('\x01', '&');
  return text.trimmed();
}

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
  root->setCheckState(0, Qt::Unchecked);
  std::map<std::string, TTreeNode*> byId;
  for (int i = 0; i < kRightsCatalogueCount; ++i) {
    const RightCatalogueEntry& e = kRightsCatalogue[i];
    const std::string parentId = RightCatalogueParent(e.id);
    TTreeNode* parent = parentId.empty() ? root : byId.at(parentId);
    auto* node = new QTreeWidgetItem(parent, {NodeCaption(e.captionId)});
    node->setCheckState(0, Qt::Unchecked);
    byId[e.id] = node;
    nodeRightMap[node] = e.id;
  }
  --quiet_;
  expandAll();
}

bool RightsTreeView::IsNodeChecked(const TTreeNode* node) { return node->checkState(0) != Qt::Unchecked; }

void RightsTreeView::SetNodeChecked(TTreeNode* node, bool checked) {
  ++quiet_;
  node->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  --quiet_;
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

void RightsTreeView::UpdateParentChecks(TTreeNode* node) {
  for (TTreeNode* current = node->parent(); current; current = current->parent()) {
    bool any = false;
    for (int i = 0; i < current->childCount() && !any; ++i) {
      const TTreeNode* child = current->child(i);
      any = IsNodeChecked(child) && IsGranted(child);
    }
    SetNodeChecked(current, any && IsGranted(current));
  }
}

void RightsTreeView::nodeToggled(TTreeNode* node) {
  const bool now = IsNodeChecked(node);
  if (!IsGranted(node)) {
    // A right that may not be granted cannot be checked by a click; taking it away touches nothing else.
    if (!now) return;
    CheckNodeSubtree(node, false);
  } else {
    CheckNodeSubtree(node, now);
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
}

std::vector<std::string> RightsTreeView::CheckedRights(const TNodeRightMap& nodeRightMap) const {
  std::vector<std::string> rights;
  for (TTreeNode* node : Nodes())
    if (Level(node) != 0 && IsNodeChecked(node) && IsGranted(node)) rights.push_back(NodeRightId(nodeRightMap, node));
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
