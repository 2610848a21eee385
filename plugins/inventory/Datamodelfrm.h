#pragma once
// A TR-069 data model as a tree, and one parameter RPC (GetParameterValues, SetParameterValues,
// AddObject, DeleteObject) queued at the module for each device selected in the client's list.
// Results come back as pushes and are shown as they arrive; 20 s without a result counts as a
// failure, and what is still pending is deleted at the module when the next RPC goes or the form
// closes.
// Easy to get wrong: the instance values fill the path's "{i}" placeholders in order; a result is
// shown whatever its id, but only this form's own pending operations are deleted at the module -
// including one whose result was pushed before the reply that brought its id.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/inventory/records.h"
#include "plugins/inventory/result_forms.h"

namespace qarv::inventory {

class TDataModelForm : public vcl::ModalForm, public RpcResultReceiver {
 public:
  TDataModelForm(QWidget* owner, PluginContext* context);
  ~TDataModelForm() override;

  QComboBox* cbChoice;
  QPushButton* btnAllExpand;
  QPushButton* btnAllCollapse;
  QTreeWidget* tvNode;
  QLineEdit* edtName;
  QLineEdit* edtStyle;
  QLineEdit* edtOperateable;
  QLineEdit* edtMinimumValue;
  QLineEdit* edtmaximumValue;
  QLineEdit* edtLength;
  QLineEdit* edtVersion;
  QPlainTextEdit* memPath;
  QPlainTextEdit* memDesc;
  QLineEdit* edtSetValue;
  QLineEdit* edtInstanceValue;
  QComboBox* cbOperator;
  QPushButton* btnOk;
  QPlainTextEdit* memResult;
  QTimer* Timer1;

  void ShowRpcResult(const RpcOperatorData& result) override;
  static std::string GetParentPath(const std::string& path);
  // The object path with the instance values put in for the placeholders; none when values are
  // missing for a placeholder.
  static std::optional<std::string> FillInstances(std::string path, std::string instances, bool addObject);

  // The selected devices the client holds, in list order; the model their first one's CPE uses
  // (empty when unknown); the window's caption, which names them.
  std::vector<DeviceData> SelectedDevices() const;
  // `refusedForRight`: set when the hub refused the look-up for a right.
  std::string OwnModel(bool* refusedForRight = nullptr) const;
  QString Caption() const;

  void cbChoiceChange();
  void tvNodeChange();
  // A path typed into memPath while no clicked node offers operations: the node it names (instance
  // numbers standing for "{i}") offers its operations as a click on it would, and a parameter the
  // model does not hold offers GetParameterValues. Typing into the path of a clicked node mends it:
  // OK sends it as it stands with the node's operation.
  void memPathChange();
  void cbOperatorChange();
  void btnOkClick();
  void btnAllExpandClick();
  void btnAllCollapseClick();
  void Timer1Timer();
  void FormCloseQuery();

  std::map<QTreeWidgetItem*, DataModelNodeData> nodes;
  std::map<std::string, QTreeWidgetItem*> paths;
  std::vector<RpcOperatorData> pending;
  std::vector<std::string> deviceKeys;
  std::string currentPath;

 protected:
  void done(int result) override;

 private:
  void LoadModel();
  void AddEntry(const QString& entry);
  // The node's fields and operations; `path` goes to memPath and the current path.
  void showNode(QTreeWidgetItem* node, const QString& path);
  void clearNodeFields();
  void setPathText(const QString& text);
  // The node of the model whose path is `typed` with its instance numbers as "{i}"; null when none.
  QTreeWidgetItem* nodeOfTypedPath(const std::string& typed) const;
  // Full paths of the tree's nodes (the captions from the top down), filled with the tree.
  std::map<std::string, QTreeWidgetItem*> byFullPath_;
  bool settingPath_ = false;  // memPath is being set by the form, not typed
  bool pathTyped_ = false;    // the fields show the node of a typed path, not of a tree click
  PluginContext* context_;
  bool closed_ = false;
  // Results shown while btnOkClick waited for a reply: an id queued later is done already.
  bool sending_ = false;
  std::set<int> earlyResults_;
};

}  // namespace qarv::inventory
