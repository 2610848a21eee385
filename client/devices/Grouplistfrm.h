#pragma once
// The group picker of "Add To Group": a copy of the main window's group tree with a check box in
// front of every node, of which at most one is ticked. OK runs the batch form in its add-to-group
// mode for the devices selected in the list.
#include <QPushButton>
#include <QGroupBox>
#include <QTreeWidget>
#include <map>

#include "platform/vcl/modalresult.h"

class PluginContext;

class TGroupListForm : public vcl::ModalForm {
 public:
  TGroupListForm(QWidget* owner, PluginContext* context);

  QGroupBox* GroupBox1 = nullptr;
  QTreeWidget* TreeView1 = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  void copyGroupTree();
  bool isNodeTicked(QTreeWidgetItem* node) const;
  void setNodeTicked(QTreeWidgetItem* node, bool ticked);
  // The ticked node's group, -2 (the root's) when none is ticked.
  int getTickedGroupId() const;
  void btnOKClick();

  PluginContext* context = nullptr;
  std::map<QTreeWidgetItem*, int> nodeGroupIds;
  int selectedGroupId = -2;

 private:
  void onItemChanged(QTreeWidgetItem* node);
  bool ticking_ = false;
};

extern TGroupListForm* GroupListForm;
