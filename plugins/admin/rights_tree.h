#pragma once
// The tree of check boxes in which both rights editors show the catalogue of rights: one root
// without a right id, a node per right below it. A toggle by the person (mouse or keyboard) spreads
// down to the node's subtree and up to its ancestors; fills from lists of right ids set each node
// on its own. A parent (the root too) shows fully ticked only while every right below it is, grey
// ones included, and partly ticked while only some are, the same in both editors. A node whose right may not be granted (the logged-in operator lacks it, or in the
// operator editor the group lacks it) is "not granted": drawn grey, never checked by a click or a
// spread, not counted by its parent, and never among the rights saved, which the hub would refuse.
// Easy to get wrong: the fills and the spreads change check states themselves, and those changes
// must not be taken for the person's toggles.
#include <QTreeWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qarv::admin {

using TTreeNode = QTreeWidgetItem;
using TNodeRightMap = std::map<TTreeNode*, std::string>;

class RightsTreeView : public QTreeWidget {
 public:
  explicit RightsTreeView(QWidget* parent);

  // Builds the root and the 99 catalogue nodes (captions in the language in force), fills
  // `nodeRightMap` and expands everything. Clears what was there first.
  void Build(TNodeRightMap& nodeRightMap);

  static bool IsNodeChecked(const TTreeNode* node);
  void SetNodeChecked(TTreeNode* node, bool checked);
  static bool IsGranted(const TTreeNode* node);
  void SetNodeGranted(TTreeNode* node, bool granted);
  void CheckNodeSubtree(TTreeNode* node, bool checked);
  // The ancestors of a toggled node: unchecked when no granted child is checked; else checked when
  // all their children are, partly checked (a right held, not all below it) when not.
  void UpdateParentChecks(TTreeNode* node);
  // Sets every node below the root from `rule`, which may also set the node's mark; then the root
  // and every ticked parent show whether all below them is ticked.
  void FillRightChecks(const std::function<bool(TTreeNode*)>& rule);
  // After a fill: the root from the rights below it; a ticked parent partly ticked while a child is
  // not fully ticked. An unticked parent stays unticked: its right is not held.
  void ShowPartialParents();
  // The right ids of the checked granted nodes below the root, in tree order.
  std::vector<std::string> CheckedRights(const TNodeRightMap& nodeRightMap) const;
  // The right ids of the checked nodes that may not be granted (a right held from before, outside
  // what may be granted now), in tree order: a save leaves them out.
  std::vector<std::string> CheckedUngrantedRights(const TNodeRightMap& nodeRightMap) const;
  // Every node in tree order (the root first).
  std::vector<TTreeNode*> Nodes() const;

 private:
  void nodeToggled(TTreeNode* node);
  // The checked inner nodes of `node`'s subtree (itself too), children first: partly ticked while
  // not every child is fully ticked.
  void showPartialBelow(TTreeNode* node);
  void SetNodeState(TTreeNode* node, Qt::CheckState state);
  int quiet_ = 0;  // > 0 while the program itself changes checks
};

// The right id of `node`, empty for the root or a node not in the map.
std::string NodeRightId(const TNodeRightMap& nodeRightMap, const TTreeNode* node);
// True when `id` equals an element of `list` exactly.
bool RightInList(const std::vector<std::string>& list, const std::string& id);

}  // namespace qarv::admin
