#include "client/devices/Grouplistfrm.h"

#include "plugins/host/plugin_context.h"
#include "client/devices/Processfrm.h"
#include "client/devices/form_support.h"

using devices::Caption;
using devices::Text;

TGroupListForm* GroupListForm = nullptr;

namespace {
constexpr unsigned kTextTickAGroup = 31506;
}  // namespace

TGroupListForm::TGroupListForm(QWidget* owner, PluginContext* ctx) : vcl::ModalForm(owner), context(ctx) {
  setObjectName("GroupListForm");
  setWindowTitle("Group List Form");
  setFixedSize(461, 333);
  GroupBox1 = new QGroupBox("Group List", this);
  GroupBox1->setGeometry(16, 16, 425, 273);
  TreeView1 = new QTreeWidget(GroupBox1);
  TreeView1->setGeometry(8, 20, 409, 245);
  TreeView1->setHeaderHidden(true);
  TreeView1->setIndentation(19);
  btnOK = new QPushButton("OK", this);
  btnOK->setGeometry(272, 296, 81, 24);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setGeometry(360, 296, 81, 24);
  if (LangLibraryLoaded()) setWindowTitle(Text(31501));
  if (LangLibraryLoaded()) GroupBox1->setTitle(Text(31503));
  Caption(btnOK, 31504);
  Caption(btnCancel, 31505);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  BindButton(btnCancel, vcl::mrCancel);
  connect(TreeView1, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* node, int) { onItemChanged(node); });
  copyGroupTree();
  TreeView1->expandAll();
  if (owner) move(owner->geometry().center() - rect().center());
}

void TGroupListForm::copyGroupTree() {
  ticking_ = true;
  TreeView1->clear();
  nodeGroupIds.clear();
  // The main tree is reached through the context's maps: the root is the node of id -2.
  auto root = context->nodesByGroup.find(-2);
  if (root == context->nodesByGroup.end()) {
    ticking_ = false;
    return;
  }
  std::map<int, QTreeWidgetItem*> copies;
  auto* top = new QTreeWidgetItem(TreeView1, {root->second->text(0)});
  top->setCheckState(0, Qt::Unchecked);
  nodeGroupIds[top] = -2;
  copies[-2] = top;
  // Depth first in tree order, so every parent's copy exists before its children.
  std::vector<QTreeWidgetItem*> pending;
  for (int i = root->second->childCount() - 1; i >= 0; --i) pending.push_back(root->second->child(i));
  while (!pending.empty()) {
    QTreeWidgetItem* node = pending.back();
    pending.pop_back();
    auto entry = context->groupsByNode.find(node);
    if (entry != context->groupsByNode.end()) {
      auto parent = copies.find(entry->second.parentId);
      QTreeWidgetItem* under = parent != copies.end() ? parent->second : top;
      auto* copy = new QTreeWidgetItem(under, {node->text(0)});
      copy->setCheckState(0, Qt::Unchecked);
      nodeGroupIds[copy] = entry->second.id;
      copies[entry->second.id] = copy;
    }
    for (int i = node->childCount() - 1; i >= 0; --i) pending.push_back(node->child(i));
  }
  ticking_ = false;
}

bool TGroupListForm::isNodeTicked(QTreeWidgetItem* node) const { return node->checkState(0) == Qt::Checked; }

void TGroupListForm::setNodeTicked(QTreeWidgetItem* node, bool ticked) {
  node->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
}

void TGroupListForm::onItemChanged(QTreeWidgetItem* node) {
  if (ticking_ || !isNodeTicked(node)) return;
  // One tick at a time: ticking a node clears every other.
  ticking_ = true;
  for (auto& [other, id] : nodeGroupIds)
    if (other != node) setNodeTicked(other, false);
  ticking_ = false;
}

int TGroupListForm::getTickedGroupId() const {
  for (const auto& [node, id] : nodeGroupIds)
    if (isNodeTicked(node)) return id;
  return -2;
}

void TGroupListForm::btnOKClick() {
  selectedGroupId = getTickedGroupId();
  // Nothing or the root ticked names no group of the module's: nothing is sent, and the picker says
  // what it needs and stays open.
  if (selectedGroupId == -2) {
    devices::Box(this, kTextTickAGroup, vcl::MB_OK | vcl::MB_ICONINFORMATION);
    return;
  }
  BatchInput input;
  input.mode = 3;
  input.keys = context->selectedDeviceKeys;
  input.groupId = selectedGroupId;
  RunBatch(this, *context, std::move(input));
  SetModalResult(vcl::mrOk);
}
