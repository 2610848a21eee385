#pragma once
// The template content editor: a data model as a tree, the parameters of the clicked object with
// the template's entries for them, ticking a parameter files it in GTemplateContentMap, and
// Finish writes the chosen rows as template lines into the open add dialog's content box.
// Easy to get wrong: the map's key is the object path with its "{i}" placeholders, and an entry
// is told from another of the same name only by its instance values.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <map>
#include <string>

#include "platform/vcl/modalresult.h"
#include "plugins/provision/template_content_map.h"

namespace qarv::provision {

class TCfgTemplateContentForm : public vcl::ModalForm {
 public:
  explicit TCfgTemplateContentForm(QWidget* owner);
  ~TCfgTemplateContentForm() override;

  QStackedWidget* PageControl1;
  QWidget* SelectContent;
  QWidget* OkContent;
  // Page SelectContent.
  QComboBox* cbChoice;
  QPushButton* btnAllExpand;
  QPushButton* btnAllCollapse;
  QTreeWidget* tvNode;
  QLabel* lblPath;
  QPlainTextEdit* memPath;
  QLabel* lblInstanceValue;
  QLineEdit* edtInstanceValue;
  QLabel* lbExample;
  QLabel* lblStyle;
  QLineEdit* edtStyle;
  QLabel* lblLength;
  QLineEdit* edtLength;
  QLabel* lblMinimumValue;
  QLineEdit* edtMinValue;
  QLabel* lblMaximumValue;
  QLineEdit* edtmaxValue;
  QGroupBox* gbValue;
  QLabel* lblSetValue;
  QLineEdit* edtSetValue;
  QPushButton* btnModify;
  QLabel* lblOperator;
  QComboBox* combOperator;
  QTreeWidget* ListView1;
  QPushButton* btnNext;
  QPushButton* btnCancel;
  // Page OkContent.
  QLabel* pathLbl;
  QPlainTextEdit* pathMem;
  QLabel* instanceLbl;
  QLineEdit* valueEdit;
  QLabel* exampleLbl;
  QLabel* styleLbl;
  QLineEdit* typeEdit;
  QLabel* lengthLbl;
  QLineEdit* lengthEdit;
  QLabel* minLbl;
  QLineEdit* minEdit;
  QLabel* maxLbl;
  QLineEdit* maxEdit;
  QGroupBox* nameGroupBox;
  QLabel* setLbl;
  QLineEdit* setEdit;
  QPushButton* modifyBtn;
  QTreeWidget* ListView2;
  QPushButton* btnPrevious;
  QPushButton* btnFinish;
  QPushButton* btnSetCancel;

  std::map<QTreeWidgetItem*, DataModelNodeData> nodeMap;
  std::map<std::string, QTreeWidgetItem*> pathMap;
  int minimumValue = 0;
  int maximumValue = 0;
  int maximumLength = 0;

  void LoadModelList();
  // The model of the template's own paths, chosen before the first load when the model list has it.
  void chooseTemplateModel();
  void LoadDataModel();
  void cbChoiceChange();
  void tvNodeClick();
  static void GetNodePath(QTreeWidgetItem* node, std::string& path);
  static QTreeWidgetItem* GetFirstLeafParent(QTreeWidgetItem* node);
  void btnAllExpandClick();
  void btnAllCollapseClick();
  void ListView1Click();
  // The row's check box was clicked (the list has already flipped its mark).
  void ListView1MouseUp(QTreeWidgetItem* row);
  void btnModifyClick();
  void btnNextClick();
  void btnPreviousClick();
  void btnCancelClick();
  void ListView2Click();
  void ListView2MouseUp(QTreeWidgetItem* row);
  void modifyBtnClick();
  void btnFinishClick();
  void fillChosenList();
  static std::string buildInstancePath(const std::string& path, const std::string& instances);

  // Sub-item `k` of a row (the column after the check-box column).
  static std::string subItem(const QTreeWidgetItem* row, int k);

 private:
  void InitGUILanguageResource();
  void showRow1(QTreeWidgetItem* row);
  void showRow2(QTreeWidgetItem* row);
  void setSubItem(QTreeWidgetItem* row, int k, const std::string& text);
  void setTicked(QTreeWidgetItem* row, bool ticked);
  // The instance values of `edit` for `path`, with a closing ";": 0 good (also when the edit is
  // off: then no values), 1 empty, 2 not one value per placeholder.
  int takeInstances(QLineEdit* edit, const std::string& path, std::string& instances) const;
  void addParameterRows(const std::string& path, const std::string& name, const DataModelNodeData& record);
  struct Page;
  Page page(int which) const;
  // The RPC a row's entry takes: the one chosen for all lines, else the one its entry or its row
  // already names.
  std::string rowRpc(const Page& p, const QTreeWidgetItem* row, const std::string& path,
                     const std::string& instances) const;
  DataModelNodeData rowRecord(const Page& p, const QTreeWidgetItem* row, const std::string& path,
                              const std::string& instances, const std::string& value) const;
  // Why `value` cannot be the set value of the row's line of `rpc` (empty: it can); refusedValue says
  // it in a box, puts the focus back into the page's value edit and is then true.
  std::string valueRefusal(const Page& p, const QTreeWidgetItem* row, const std::string& rpc,
                           const std::string& value) const;
  bool refusedValue(const Page& p, const QTreeWidgetItem* row, const std::string& rpc, const std::string& value);
  // Ticking files the row's entry in the map, unticking removes it.
  void tickRow(const Page& p, QTreeWidgetItem* row);
  // Modify stores the edited instance and set values in the row and its entry.
  void modifyRow(const Page& p);
  int filling_ = 0;
  // The rows whose texts the detail boxes show: showing one again keeps what was typed there.
  QTreeWidgetItem* shownRow1_ = nullptr;
  QTreeWidgetItem* shownRow2_ = nullptr;
};

}  // namespace qarv::provision
