#include "plugins/provision/Cfgtemplatecontentfrm.h"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QSplitter>
#include <QVBoxLayout>

#include "plugins/host/langtext.h"
#include "platform/win32/paths.h"
#include "plugins/common/datamodel_icon.h"
#include "plugins/common/datamodel_reader.h"
#include "plugins/common/form_export.h"
#include "plugins/common/value_rules.h"
#include "plugins/provision/Addprovisiontempaltefrm.h"
#include "plugins/provision/form_parts.h"
#include "plugins/provision/provision_forms.h"
#include "plugins/provision/template_format.h"
#include "plugins/provision/template_rules.h"

namespace qarv::provision {

using namespace provision_forms;
using qarv::plugin::LangText;
using qarv::plugin::TrimText;

namespace {

QIcon nodeIcon(bool object) { return qarv::plugin::DataModelNodeIcon(object); }

// A read-only field in the button-face colour, or an edit turned on and off with its colour.
void paintEnabled(QWidget* w, bool enabled) {
  w->setEnabled(enabled);
  QPalette p = w->palette();
  p.setColor(QPalette::Base, enabled ? QColor(Qt::white) : p.color(QPalette::Button));
  w->setPalette(p);
}

// `widest`: the column that takes the room a larger window gives (a long name or path), never
// narrower than the others leave it.
QTreeWidget* makeList(QWidget* parent, const QStringList& headers, const std::vector<int>& widths, int hidden,
                      int widest) {
  auto* list = new QTreeWidget(parent);
  list->setRootIsDecorated(false);
  list->setColumnCount(headers.size() + hidden);
  QStringList all = headers;
  for (int i = 0; i < hidden; ++i) all << QString();
  list->setHeaderLabels(all);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (std::size_t c = 0; c < widths.size(); ++c) list->setColumnWidth(static_cast<int>(c), widths[c]);
  for (int i = 0; i < hidden; ++i) list->setColumnHidden(headers.size() + i, true);
  list->header()->setStretchLastSection(false);
  list->header()->setSectionResizeMode(widest, QHeaderView::Stretch);
  list->header()->setMinimumSectionSize(40);
  return list;
}

QLineEdit* shownField(QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setReadOnly(true);
  paintEnabled(e, true);
  QPalette p = e->palette();
  p.setColor(QPalette::Base, p.color(QPalette::Button));
  e->setPalette(p);
  return e;
}

// The limits a row shows for a record: a "string" shows its length, any other type its range.
struct Limits {
  std::string minimum, maximum, length;
};
// The limits are the parameter's one rule (the data model's narrowed by the value rules), the range
// the editor checks.
Limits limitsOf(const DataModelNodeData& r) {
  std::string minimum = r.minValue, maximum = r.maxValue, length = r.length;
  qarv::plugin::ShowRuleLimits(r.name, r.type, minimum, maximum, length);
  if (r.type == "string") return {"", "", length};
  return {minimum, maximum, ""};
}

bool hasPlaceholder(const std::string& path) { return path.find(".{i}") != std::string::npos; }

constexpr unsigned kTextNoRpc = 63100;
constexpr unsigned kTextEmptyValue = 63101;
// An edit's length limit when the parameter gives none (Qt's own).
constexpr int kNoLengthLimit = 32767;
// Sub-item of a chosen-list row that holds its entry's RPC (no column).
constexpr int kRpcItem = 8;

// Whether a line of `rpc` sends its value, and a parameter of `type` then has no empty value.
// Texts may be empty; numbers, truth values and times may not. An RPC not chosen yet counts as one
// that sends the value.
bool valueNeeded(const std::string& rpc, const std::string& type) {
  for (const char* without : {"GetParameterValues", "GetParameterNames", "GetParameterAttributes", "AddObject",
                              "DeleteObject"})
    if (rpc == without) return false;
  for (const char* typed : {"int", "unsignedInt", "long", "unsignedLong", "boolean", "dateTime"})
    if (type == typed) return true;
  return false;
}

// The root object of the template's first object path ("InternetGatewayDevice.", "Device.");
// empty when the template has none.
std::string templateRoot() {
  for (const auto& [key, entry] : GTemplateContentMap::getInstance()->entries()) {
    const auto dot = key.find('.');
    if (dot != std::string::npos) return key.substr(0, dot + 1);
  }
  return {};
}

// The one RPC every line of the template names; empty when they name several or none.
std::string templateRpc() {
  std::string rpc;
  for (const auto& [key, entry] : GTemplateContentMap::getInstance()->entries()) {
    if (!template_format::isTemplateRpc(entry.rpcName) || (!rpc.empty() && entry.rpcName != rpc)) return {};
    rpc = entry.rpcName;
  }
  return rpc;
}

}  // namespace

TCfgTemplateContentForm::TCfgTemplateContentForm(QWidget* owner) : vcl::ModalForm(owner) {
  setWindowTitle(QStringLiteral("Template Content"));
  resize(817, 551);
  PageControl1 = new QStackedWidget(this);
  SelectContent = new QWidget;
  OkContent = new QWidget;
  PageControl1->addWidget(SelectContent);
  PageControl1->addWidget(OkContent);
  auto* all = new QVBoxLayout(this);
  all->setContentsMargins(6, 6, 6, 6);
  all->addWidget(PageControl1);

  // Page SelectContent: the tree on the left, the details and the parameters on the right.
  cbChoice = new QComboBox(SelectContent);
  btnAllExpand = new QPushButton(QStringLiteral("All Expand"), SelectContent);
  btnAllCollapse = new QPushButton(QStringLiteral("All Collapse"), SelectContent);
  tvNode = new QTreeWidget(SelectContent);
  tvNode->setHeaderHidden(true);
  tvNode->setIndentation(19);
  tvNode->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvNode->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Long object paths scroll sideways instead of being cut.
  tvNode->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tvNode->header()->setStretchLastSection(false);
  auto* left = new QWidget(SelectContent);
  auto* leftBox = new QVBoxLayout(left);
  leftBox->setContentsMargins(0, 0, 0, 0);
  leftBox->addWidget(cbChoice);
  auto* expandRow = new QHBoxLayout;
  expandRow->addWidget(btnAllExpand);
  expandRow->addWidget(btnAllCollapse);
  leftBox->addLayout(expandRow);
  leftBox->addWidget(tvNode, 1);

  auto* right = new QWidget(SelectContent);
  lblPath = new QLabel(QStringLiteral("Path"), right);
  memPath = new QPlainTextEdit(right);
  memPath->setEnabled(false);
  memPath->setFixedHeight(44);
  lblInstanceValue = new QLabel(QStringLiteral("Instance Value"), right);
  edtInstanceValue = new QLineEdit(right);
  lbExample = new QLabel(QStringLiteral("(Multiple ;)"), right);
  lblStyle = new QLabel(QStringLiteral("Type"), right);
  edtStyle = shownField(right);
  lblLength = new QLabel(QStringLiteral("Length"), right);
  edtLength = shownField(right);
  lblMinimumValue = new QLabel(QStringLiteral("Minimum Value"), right);
  edtMinValue = shownField(right);
  lblMaximumValue = new QLabel(QStringLiteral("Maximum Value"), right);
  edtmaxValue = shownField(right);
  gbValue = new QGroupBox(QStringLiteral("Name "), right);
  gbValue->setStyleSheet(QStringLiteral("QGroupBox { color: green; }"));
  lblSetValue = new QLabel(QStringLiteral("Set Value"), gbValue);
  edtSetValue = new QLineEdit(gbValue);
  btnModify = new QPushButton(QStringLiteral("Modify"), gbValue);
  auto* valueRow = new QHBoxLayout(gbValue);
  valueRow->addWidget(lblSetValue);
  valueRow->addWidget(edtSetValue, 1);
  valueRow->addWidget(btnModify);
  lblOperator = new QLabel(QStringLiteral("Operator"), right);
  combOperator = new QComboBox(right);
  combOperator->addItems({"GetParameterValues", "GetParameterNames", "GetParameterAttributes", "SetParameterValues",
                          "SetParameterAttributes", "AddObject", "DeleteObject"});
  combOperator->setCurrentIndex(-1);
  auto* details = new QGridLayout(right);
  details->setContentsMargins(0, 0, 0, 0);
  details->addWidget(lblPath, 0, 0, Qt::AlignTop);
  details->addWidget(memPath, 0, 1, 1, 3);
  details->addWidget(lblInstanceValue, 1, 0);
  details->addWidget(edtInstanceValue, 1, 1);
  details->addWidget(lbExample, 1, 2, 1, 2);
  details->addWidget(lblStyle, 2, 0);
  details->addWidget(edtStyle, 2, 1);
  details->addWidget(lblLength, 2, 2);
  details->addWidget(edtLength, 2, 3);
  details->addWidget(lblMinimumValue, 3, 0);
  details->addWidget(edtMinValue, 3, 1);
  details->addWidget(lblMaximumValue, 3, 2);
  details->addWidget(edtmaxValue, 3, 3);
  details->addWidget(gbValue, 4, 0, 1, 4);
  details->addWidget(lblOperator, 5, 0);
  details->addWidget(combOperator, 5, 1, 1, 3);
  details->setColumnStretch(1, 1);
  details->setColumnStretch(3, 1);

  ListView1 = makeList(SelectContent,
                       {"Select", "Instance Value", "Name", "Set Value", "Type"}, {75, 120, 130, 130, 85}, 3, 2);
  btnNext = new QPushButton(QStringLiteral("Next"), SelectContent);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), SelectContent);
  auto* rightBox = new QVBoxLayout;
  rightBox->addWidget(right);
  rightBox->addWidget(ListView1, 1);
  auto* top = new QHBoxLayout;
  top->addWidget(left, 3);
  top->addLayout(rightBox, 7);
  auto* pageButtons = new QHBoxLayout;
  pageButtons->addStretch(1);
  pageButtons->addWidget(btnNext);
  pageButtons->addWidget(btnCancel);
  auto* page1 = new QVBoxLayout(SelectContent);
  page1->setContentsMargins(0, 0, 0, 0);
  page1->addLayout(top, 1);
  page1->addLayout(pageButtons);

  // Page OkContent: the same details above the list of every chosen entry.
  pathLbl = new QLabel(QStringLiteral("Path"), OkContent);
  pathMem = new QPlainTextEdit(OkContent);
  pathMem->setEnabled(false);
  pathMem->setFixedHeight(44);
  instanceLbl = new QLabel(QStringLiteral("Instance Value"), OkContent);
  valueEdit = new QLineEdit(OkContent);
  exampleLbl = new QLabel(QStringLiteral("(Multiple ;)"), OkContent);
  styleLbl = new QLabel(QStringLiteral("Type"), OkContent);
  typeEdit = shownField(OkContent);
  lengthLbl = new QLabel(QStringLiteral("Length"), OkContent);
  lengthEdit = shownField(OkContent);
  minLbl = new QLabel(QStringLiteral("Minimum Value"), OkContent);
  minEdit = shownField(OkContent);
  maxLbl = new QLabel(QStringLiteral("Maximum Value"), OkContent);
  maxEdit = shownField(OkContent);
  nameGroupBox = new QGroupBox(QStringLiteral("Name "), OkContent);
  nameGroupBox->setStyleSheet(QStringLiteral("QGroupBox { color: green; }"));
  setLbl = new QLabel(QStringLiteral("Set Value"), nameGroupBox);
  setEdit = new QLineEdit(nameGroupBox);
  modifyBtn = new QPushButton(QStringLiteral("Modify"), nameGroupBox);
  auto* setRow = new QHBoxLayout(nameGroupBox);
  setRow->addWidget(setLbl);
  setRow->addWidget(setEdit, 1);
  setRow->addWidget(modifyBtn);
  auto* grid2 = new QGridLayout;
  grid2->addWidget(pathLbl, 0, 0, Qt::AlignTop);
  grid2->addWidget(pathMem, 0, 1, 1, 3);
  grid2->addWidget(instanceLbl, 1, 0);
  grid2->addWidget(valueEdit, 1, 1);
  grid2->addWidget(exampleLbl, 1, 2, 1, 2);
  grid2->addWidget(styleLbl, 2, 0);
  grid2->addWidget(typeEdit, 2, 1);
  grid2->addWidget(lengthLbl, 2, 2);
  grid2->addWidget(lengthEdit, 2, 3);
  grid2->addWidget(minLbl, 3, 0);
  grid2->addWidget(minEdit, 3, 1);
  grid2->addWidget(maxLbl, 3, 2);
  grid2->addWidget(maxEdit, 3, 3);
  grid2->addWidget(nameGroupBox, 4, 0, 1, 4);
  grid2->setColumnStretch(1, 1);
  grid2->setColumnStretch(3, 1);
  ListView2 = makeList(OkContent, {"Select", "Path", "Instance Value", "Name", "Set Value", "Type"},
                       {60, 200, 120, 130, 150, 85}, 4, 1);
  btnPrevious = new QPushButton(QStringLiteral("Previous"), OkContent);
  btnFinish = new QPushButton(QStringLiteral("Finish"), OkContent);
  btnSetCancel = new QPushButton(QStringLiteral("Cancel"), OkContent);
  auto* buttons2 = new QHBoxLayout;
  buttons2->addStretch(1);
  buttons2->addWidget(btnPrevious);
  buttons2->addWidget(btnFinish);
  buttons2->addWidget(btnSetCancel);
  auto* page2 = new QVBoxLayout(OkContent);
  page2->setContentsMargins(0, 0, 0, 0);
  page2->addLayout(grid2);
  page2->addWidget(ListView2, 1);
  page2->addLayout(buttons2);

  // Named as the operator day's driver finds them.
  setObjectName("CfgTemplateContentForm");
  cbChoice->setObjectName("cbChoice");
  tvNode->setObjectName("tvNode");
  ListView1->setObjectName("ListView1");
  ListView2->setObjectName("ListView2");
  edtInstanceValue->setObjectName("edtInstanceValue");
  edtSetValue->setObjectName("edtSetValue");
  combOperator->setObjectName("combOperator");
  btnModify->setObjectName("btnModify");
  btnNext->setObjectName("btnNext");
  btnFinish->setObjectName("btnFinish");
  btnPrevious->setObjectName("btnPrevious");
  setEdit->setObjectName("setEdit");
  valueEdit->setObjectName("valueEdit");
  modifyBtn->setObjectName("modifyBtn");
  edtStyle->setObjectName("edtStyle");
  edtLength->setObjectName("edtLength");
  btnCancel->setObjectName("btnCancel");

  InitGUILanguageResource();
  LoadModelList();
  chooseTemplateModel();
  LoadDataModel();
  // A template opens with the operation its lines name, so that Finish writes them again as they are.
  if (const std::string rpc = templateRpc(); !rpc.empty()) combOperator->setCurrentText(ContentQText(rpc));
  paintEnabled(edtInstanceValue, false);
  paintEnabled(valueEdit, false);

  connect(cbChoice, &QComboBox::currentIndexChanged, this, [this] { cbChoiceChange(); });
  connect(tvNode, &QTreeWidget::itemClicked, this, [this] { tvNodeClick(); });
  connect(btnAllExpand, &QPushButton::clicked, this, [this] { btnAllExpandClick(); });
  connect(btnAllCollapse, &QPushButton::clicked, this, [this] { btnAllCollapseClick(); });
  connect(ListView1, &QTreeWidget::itemClicked, this, [this] { ListView1Click(); });
  connect(ListView1, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
    if (filling_ == 0 && column == 0) ListView1MouseUp(row);
  });
  connect(ListView2, &QTreeWidget::itemClicked, this, [this] { ListView2Click(); });
  connect(ListView2, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
    if (filling_ == 0 && column == 0) ListView2MouseUp(row);
  });
  connect(btnModify, &QPushButton::clicked, this, [this] { btnModifyClick(); });
  connect(modifyBtn, &QPushButton::clicked, this, [this] { modifyBtnClick(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnPrevious, &QPushButton::clicked, this, [this] { btnPreviousClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(btnSetCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(btnFinish, &QPushButton::clicked, this, [this] { btnFinishClick(); });
}

TCfgTemplateContentForm::~TCfgTemplateContentForm() = default;

void TCfgTemplateContentForm::InitGUILanguageResource() {
  if (!qarv::plugin::LanguageModule()) return;
  setWindowTitle(LangText(45016));
  btnAllExpand->setText(LangText(45017));
  btnAllCollapse->setText(LangText(45018));
  for (QLabel* l : {lblPath, pathLbl}) l->setText(LangText(45023));
  for (QLabel* l : {lblInstanceValue, instanceLbl}) l->setText(LangText(45027));
  for (QLabel* l : {lbExample, exampleLbl}) l->setText(LangText(45038));
  for (QLabel* l : {lblStyle, styleLbl}) l->setText(LangText(45039));
  for (QLabel* l : {lblLength, lengthLbl}) l->setText(LangText(45022));
  for (QLabel* l : {lblMinimumValue, minLbl}) l->setText(LangText(45020));
  for (QLabel* l : {lblMaximumValue, maxLbl}) l->setText(LangText(45021));
  for (QGroupBox* g : {gbValue, nameGroupBox}) g->setTitle(LangText(45019));
  for (QLabel* l : {lblSetValue, setLbl}) l->setText(LangText(45025));
  for (QPushButton* b : {btnModify, modifyBtn}) b->setText(LangText(45032));
  btnNext->setText(LangText(45045));
  for (QPushButton* b : {btnCancel, btnSetCancel}) b->setText(LangText(45030));
  btnPrevious->setText(LangText(45046));
  btnFinish->setText(LangText(45047));
  lblOperator->setText(LangText(63303));  // the RPC choice, in the language shown
  const QStringList first = {LangText(45034), LangText(45027), LangText(45019), LangText(45025), LangText(45039)};
  for (int c = 0; c < first.size(); ++c) ListView1->headerItem()->setText(c, first[c]);
  const QStringList second = {LangText(45034), LangText(45023), LangText(45027),
                              LangText(45019), LangText(45025), LangText(45039)};
  for (int c = 0; c < second.size(); ++c) ListView2->headerItem()->setText(c, second[c]);
}

namespace {
// The installation's model files, wherever the client was started from.
std::string modelFolder() { return qarv::win32::installFolder("datamodel"); }
}  // namespace

void TCfgTemplateContentForm::LoadModelList() {
  QSignalBlocker block(cbChoice);
  for (const std::string& name : qarv::plugin::ListDataModels(modelFolder()))
    if (cbChoice->findText(ContentQText(name)) < 0) cbChoice->addItem(ContentQText(name));
  if (cbChoice->count() > 0) cbChoice->setCurrentIndex(0);
}

void TCfgTemplateContentForm::chooseTemplateModel() {
  const std::string root = templateRoot();
  if (root.empty()) return;
  const std::string model = qarv::plugin::DataModelForRoot(root, modelFolder());
  const int at = model.empty() ? -1 : cbChoice->findText(ContentQText(model));
  if (at < 0) return;
  QSignalBlocker block(cbChoice);
  cbChoice->setCurrentIndex(at);
}

void TCfgTemplateContentForm::LoadDataModel() {
  nodeMap.clear();
  pathMap.clear();
  tvNode->clear();
  const std::string file = qarv::plugin::DataModelFile(cbChoice->currentText().toStdString(), modelFolder());
  if (file.empty()) return;
  const QIcon objectIcon = nodeIcon(true), parameterIcon = nodeIcon(false);
  QTreeWidgetItem* object = nullptr;  // null while the current object is skipped
  qarv::plugin::ReadDataModel(file, [&](const qarv::plugin::DataModelItem& item) {
    if (item.isObject) {
      object = nullptr;
      if (item.access != "readWrite") return;
      const auto place = qarv::plugin::PlaceDataModelObject(
          item.name, [&](const std::string& path) { return pathMap.count(path) > 0; });
      QTreeWidgetItem* node =
          place.parent.empty() ? new QTreeWidgetItem(tvNode) : new QTreeWidgetItem(pathMap[place.parent]);
      // A top-level object shows its whole path, so that the captions joined from the top give
      // every object's full path also when its parents were left out.
      node->setText(0, ContentQText(place.parent.empty() ? item.name : place.caption));
      node->setIcon(0, objectIcon);
      pathMap.emplace(item.name, node);
      DataModelNodeData record;
      record.name = item.name;
      record.type = "object";
      record.minValue = item.minValue;
      record.maxValue = item.maxValue;
      nodeMap[node] = record;
      object = node;
      return;
    }
    if (!object || item.access == "readOnly") return;
    auto* node = new QTreeWidgetItem(object);
    node->setText(0, ContentQText(item.name));
    node->setIcon(0, parameterIcon);
    DataModelNodeData record;
    record.name = item.name;
    record.type = item.type;
    record.minValue = item.minValue;
    record.maxValue = item.maxValue;
    record.length = item.length;
    record.value = item.defaultValue;
    nodeMap[node] = record;
  });
  if (tvNode->topLevelItemCount() > 0) tvNode->topLevelItem(0)->setExpanded(true);
}

void TCfgTemplateContentForm::cbChoiceChange() { LoadDataModel(); }

void TCfgTemplateContentForm::GetNodePath(QTreeWidgetItem* node, std::string& path) {
  for (; node; node = node->parent()) path = ContentBytes(node->text(0)) + path;
}

QTreeWidgetItem* TCfgTemplateContentForm::GetFirstLeafParent(QTreeWidgetItem* node) {
  QTreeWidgetItem* c = node->child(0);
  while (c->childCount() > 0) c = c->child(0);
  return c->parent();
}

std::string TCfgTemplateContentForm::subItem(const QTreeWidgetItem* row, int k) {
  return ContentBytes(row->text(k + 1));
}

void TCfgTemplateContentForm::setSubItem(QTreeWidgetItem* row, int k, const std::string& text) {
  ++filling_;
  row->setText(k + 1, ContentQText(text));
  --filling_;
}

void TCfgTemplateContentForm::setTicked(QTreeWidgetItem* row, bool ticked) {
  ++filling_;
  row->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
  --filling_;
}

void TCfgTemplateContentForm::addParameterRows(const std::string& path, const std::string& name,
                                               const DataModelNodeData& record) {
  auto* map = GTemplateContentMap::getInstance();
  const Limits limits = limitsOf(record);
  auto addRow = [&](const std::string& instances, const std::string& value, bool ticked) {
    auto* row = new QTreeWidgetItem;
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    const std::string texts[] = {instances, name, value, record.type, limits.minimum, limits.maximum, limits.length};
    for (int k = 0; k < 7; ++k) row->setText(k + 1, ContentQText(texts[k]));
    row->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    ListView1->addTopLevelItem(row);
  };
  // The data-model row, unticked with the default value or none (most parameters have no default),
  // stands above the template's rows: from it the operator adds the parameter, or another instance
  // of a table's parameter. Only a parameter held without instance values (once at most) has none.
  auto [first, last] = map->entries().equal_range(path);
  if (std::none_of(first, last,
                   [&](const auto& entry) { return entry.second.name == name && entry.second.instanceValue.empty(); }))
    addRow(record.instanceValue, record.value, false);
  std::vector<std::pair<std::string, DataModelNodeData>> updated;
  for (auto it = first; it != last; ++it) {
    if (it->second.name != name) continue;
    addRow(it->second.instanceValue, it->second.value, true);
    DataModelNodeData entry = it->second;
    entry.minValue = record.minValue;
    entry.maxValue = record.maxValue;
    entry.length = record.length;
    updated.emplace_back(path, entry);
  }
  // The entries take the data model's limits.
  for (const auto& [key, entry] : updated) map->updateNode(key, entry);
}

void TCfgTemplateContentForm::tvNodeClick() {
  QTreeWidgetItem* s = tvNode->currentItem();
  if (!s) return;
  const bool leaf = s->childCount() == 0;
  if (!leaf) s = GetFirstLeafParent(s);
  ++filling_;
  ListView1->setUpdatesEnabled(false);
  ListView1->clear();
  shownRow1_ = nullptr;
  gbValue->setTitle(LangText(45019));
  edtSetValue->clear();
  // Nothing of the parameter shown before stays in the details.
  for (QLineEdit* e : {edtStyle, edtLength, edtMinValue, edtmaxValue}) e->clear();
  edtSetValue->setMaxLength(kNoLengthLimit);
  maximumLength = 0;
  auto it = nodeMap.find(s);
  if (it == nodeMap.end()) {
    ListView1->setUpdatesEnabled(true);
    --filling_;
    return;
  }
  const DataModelNodeData record = it->second;
  std::string path;
  if (leaf)
    GetNodePath(s->parent(), path);  // a top-level node without children has no path
  else
    GetNodePath(s, path);
  memPath->setPlainText(ContentQText(path));
  paintEnabled(edtInstanceValue, hasPlaceholder(path));
  if (record.type == "object") {
    for (int i = 0; i < s->childCount(); ++i) {
      QTreeWidgetItem* c = s->child(i);
      auto child = nodeMap.find(c);
      if (child == nodeMap.end() || child->second.type == "object") continue;
      addParameterRows(path, ContentBytes(c->text(0)), child->second);
    }
  } else if (leaf) {
    addParameterRows(path, ContentBytes(s->text(0)), record);
    // The clicked parameter's first row is the one that the details show and Modify changes.
    if (QTreeWidgetItem* first = ListView1->topLevelItem(0)) {
      ListView1->setCurrentItem(first);
      showRow1(first);
    }
  }
  ListView1->setUpdatesEnabled(true);
  --filling_;
}

void TCfgTemplateContentForm::btnAllExpandClick() { tvNode->expandAll(); }

void TCfgTemplateContentForm::btnAllCollapseClick() { tvNode->collapseAll(); }

void TCfgTemplateContentForm::showRow1(QTreeWidgetItem* row) {
  if (row == shownRow1_) return;
  shownRow1_ = row;
  edtInstanceValue->setText(ContentQText(subItem(row, 0)));
  edtStyle->setText(ContentQText(subItem(row, 3)));
  edtLength->setText(ContentQText(subItem(row, 6)));
  edtMinValue->setText(ContentQText(subItem(row, 4)));
  edtmaxValue->setText(ContentQText(subItem(row, 5)));
  maximumLength = 0;
  gbValue->setTitle(ContentQText(subItem(row, 1)));
  edtSetValue->setMaxLength(kNoLengthLimit);
  if (!subItem(row, 6).empty()) {
    maximumLength = QString::fromStdString(subItem(row, 6)).toInt();
    if (maximumLength > 0) edtSetValue->setMaxLength(maximumLength);
  } else {
    minimumValue = QString::fromStdString(subItem(row, 4)).toInt();
    maximumValue = QString::fromStdString(subItem(row, 5)).toInt();
  }
  edtSetValue->setText(ContentQText(TrimText(subItem(row, 2))));
}

void TCfgTemplateContentForm::ListView1Click() {
  QTreeWidgetItem* row = ListView1->currentItem();
  if (row) showRow1(row);
}

int TCfgTemplateContentForm::takeInstances(QLineEdit* edit, const std::string& path, std::string& instances) const {
  instances = TrimText(edit->text());
  if (!edit->isEnabled()) return 0;
  if (instances.empty()) return 1;
  if (instances.back() != ';') instances += ';';
  return template_format::instanceCount(instances) == template_format::placeholderCount(path) ? 0 : 2;
}

// The controls of one page: its list, the path, instance and set-value boxes, and where the
// row's texts start (the chosen list has the path in front).
struct TCfgTemplateContentForm::Page {
  QTreeWidget* list;
  QPlainTextEdit* path;
  QLineEdit* instances;
  QLineEdit* setValue;
  int first;    // sub-item of the instance values
  int rpcItem;  // sub-item of the entry's RPC; -1: the page's rows have none
  // Sub-item k of the first page's layout in this page's row.
  int at(int k) const { return first + k; }
};

TCfgTemplateContentForm::Page TCfgTemplateContentForm::page(int which) const {
  if (which == 1) return {ListView1, memPath, edtInstanceValue, edtSetValue, 0, -1};
  return {ListView2, pathMem, valueEdit, setEdit, 1, kRpcItem};
}

std::string TCfgTemplateContentForm::rowRpc(const Page& p, const QTreeWidgetItem* row, const std::string& path,
                                            const std::string& instances) const {
  const std::string chosen = combOperator->currentText().toStdString();
  if (!chosen.empty()) return chosen;
  const std::string name = subItem(row, p.at(1));
  auto [first, last] = GTemplateContentMap::getInstance()->entries().equal_range(path);
  for (auto it = first; it != last; ++it)
    if (it->second.instanceValue == instances && it->second.name == name) return it->second.rpcName;
  return p.rpcItem < 0 ? std::string() : subItem(row, p.rpcItem);
}

DataModelNodeData TCfgTemplateContentForm::rowRecord(const Page& p, const QTreeWidgetItem* row,
                                                     const std::string& path, const std::string& instances,
                                                     const std::string& value) const {
  return {instances,
          subItem(row, p.at(1)),
          subItem(row, p.at(3)),
          subItem(row, p.at(4)),
          subItem(row, p.at(5)),
          subItem(row, p.at(6)),
          value,
          rowRpc(p, row, path, instances)};
}

std::string TCfgTemplateContentForm::valueRefusal(const Page& p, const QTreeWidgetItem* row, const std::string& rpc,
                                                  const std::string& value) const {
  const std::string name = subItem(row, p.at(1)), type = subItem(row, p.at(3));
  // A ";" would end the line early.
  if (value.find(';') != std::string::npos) return LoadLangString(45026);
  if (value.empty() && valueNeeded(rpc, type)) return LoadLangFormat(kTextEmptyValue, "%s%s", name.c_str(), type.c_str());
  if (!rpc.empty() && rpc != "SetParameterValues") return {};
  // The parameter's one rule (the row's data-model limits narrowed by the value rules), the same the
  // Config values form checks.
  return qarv::plugin::DataModelRuleRefusal(name, type, subItem(row, p.at(4)), subItem(row, p.at(5)),
                                            subItem(row, p.at(6)), value);
}

bool TCfgTemplateContentForm::refusedValue(const Page& p, const QTreeWidgetItem* row, const std::string& rpc,
                                           const std::string& value) {
  const std::string refusal = valueRefusal(p, row, rpc, value);
  if (refusal.empty()) return false;
  BoxText(this, refusal, vcl::MB_OK);
  p.setValue->setFocus();
  return true;
}

void TCfgTemplateContentForm::tickRow(const Page& p, QTreeWidgetItem* row) {
  const std::string path = ContentBytes(p.path->toPlainText());
  auto* map = GTemplateContentMap::getInstance();
  std::string found;
  if (row->checkState(0) != Qt::Checked) {
    DataModelNodeData record;
    record.instanceValue = TrimText(subItem(row, p.at(0)));
    record.name = subItem(row, p.at(1));
    record.type = subItem(row, p.at(3));
    if (map->containsNode(path, record.instanceValue, record.name, found)) map->eraseNode(path, record);
    return;
  }
  std::string instances;
  if (takeInstances(p.instances, path, instances) != 0) {
    setTicked(row, false);
    Box(this, 45028);
    p.instances->setFocus();
    return;
  }
  // The row was shown before its tick: what the operator typed for it goes in with the tick.
  const std::string value = TrimText(ContentBytes(p.setValue->text()));
  if (refusedValue(p, row, rowRpc(p, row, path, instances), value)) {
    setTicked(row, false);
    return;
  }
  setSubItem(row, p.at(0), instances);
  setSubItem(row, p.at(2), value);
  const DataModelNodeData record = rowRecord(p, row, path, instances, value);
  if (map->containsNode(path, instances, record.name, found))
    map->updateNode(path, record);
  else
    map->insert(path, record);
}

void TCfgTemplateContentForm::modifyRow(const Page& p) {
  QTreeWidgetItem* row = p.list->currentItem();
  if (!row || !row->isSelected()) {
    Box(this, 5);
    return;
  }
  const std::string path = ContentBytes(p.path->toPlainText());
  std::string instances;
  const int verdict = takeInstances(p.instances, path, instances);
  if (verdict != 0) {
    if (verdict == 2) setTicked(row, false);
    Box(this, 45028);
    p.instances->setFocus();
    return;
  }
  if (p.instances->isEnabled()) setSubItem(row, p.at(0), instances);
  // The length rule holds on both pages.
  if (maximumLength != 0 && checkEditLength(maximumLength, p.setValue)) return;
  const std::string value = ContentBytes(p.setValue->text());
  if (refusedValue(p, row, rowRpc(p, row, path, instances), TrimText(value))) return;
  setSubItem(row, p.at(2), value);
  // A value set on an unticked row would go with the list at the next object: Modify ticks it, and
  // the tick puts it into the template as a click on the box would.
  if (row->checkState(0) != Qt::Checked) {
    setTicked(row, true);
    tickRow(p, row);
    return;
  }
  const DataModelNodeData record = rowRecord(p, row, path, instances, value);
  auto* map = GTemplateContentMap::getInstance();
  std::string found;
  if (map->containsNode(path, instances, record.name, found)) map->updateNode(path, record);
}

void TCfgTemplateContentForm::ListView1MouseUp(QTreeWidgetItem* row) {
  ListView1->setCurrentItem(row);
  showRow1(row);
  tickRow(page(1), row);
}

void TCfgTemplateContentForm::btnModifyClick() { modifyRow(page(1)); }

void TCfgTemplateContentForm::ListView2MouseUp(QTreeWidgetItem* row) {
  ListView2->setCurrentItem(row);
  showRow2(row);
  tickRow(page(2), row);
}

void TCfgTemplateContentForm::modifyBtnClick() { modifyRow(page(2)); }

void TCfgTemplateContentForm::btnNextClick() {
  PageControl1->setCurrentWidget(OkContent);
  fillChosenList();
}

void TCfgTemplateContentForm::fillChosenList() {
  ++filling_;
  ListView2->clear();
  shownRow2_ = nullptr;
  for (const auto& [key, e] : GTemplateContentMap::getInstance()->entries()) {
    auto* row = new QTreeWidgetItem;
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    const Limits limits = limitsOf(e);
    const std::string texts[] = {key,           e.instanceValue, e.name,        e.value,    e.type,
                                 limits.minimum, limits.maximum,  limits.length, e.rpcName};
    for (int k = 0; k <= kRpcItem; ++k) row->setText(k + 1, ContentQText(texts[k]));
    row->setToolTip(1, ContentQText(key));  // a long path does not fit its column
    row->setCheckState(0, Qt::Checked);
    ListView2->addTopLevelItem(row);
  }
  --filling_;
}

void TCfgTemplateContentForm::btnPreviousClick() {
  PageControl1->setCurrentWidget(SelectContent);
  ++filling_;
  ListView1->clear();
  shownRow1_ = nullptr;
  --filling_;
}

void TCfgTemplateContentForm::btnCancelClick() { SetModalResult(vcl::mrCancel); }

void TCfgTemplateContentForm::showRow2(QTreeWidgetItem* row) {
  if (row == shownRow2_) return;
  shownRow2_ = row;
  pathMem->setPlainText(ContentQText(subItem(row, 0)));
  paintEnabled(valueEdit, hasPlaceholder(subItem(row, 0)));
  valueEdit->setText(ContentQText(subItem(row, 1)));
  typeEdit->setText(ContentQText(subItem(row, 4)));
  lengthEdit->setText(ContentQText(subItem(row, 7)));
  minEdit->setText(ContentQText(subItem(row, 5)));
  maxEdit->setText(ContentQText(subItem(row, 6)));
  maximumLength = 0;
  nameGroupBox->setTitle(ContentQText(subItem(row, 2)));
  setEdit->setMaxLength(kNoLengthLimit);
  if (!subItem(row, 7).empty()) {
    maximumLength = QString::fromStdString(subItem(row, 7)).toInt();
    if (maximumLength > 0) setEdit->setMaxLength(maximumLength);
  } else {
    minimumValue = QString::fromStdString(subItem(row, 5)).toInt();
    maximumValue = QString::fromStdString(subItem(row, 6)).toInt();
  }
  setEdit->setText(ContentQText(TrimText(subItem(row, 3))));
}

void TCfgTemplateContentForm::ListView2Click() {
  QTreeWidgetItem* row = ListView2->currentItem();
  if (row) showRow2(row);
}

std::string TCfgTemplateContentForm::buildInstancePath(const std::string& path, const std::string& instances) {
  return template_format::buildInstancePath(path, instances);
}

void TCfgTemplateContentForm::btnFinishClick() {
  const std::string chosen = combOperator->currentText().toStdString();
  const Page chosenPage = page(2);
  std::vector<template_format::TemplateRow> rows;
  for (int i = 0; i < ListView2->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = ListView2->topLevelItem(i);
    if (row->checkState(0) != Qt::Checked) continue;
    const std::string rpc = chosen.empty() ? subItem(row, kRpcItem) : chosen;
    // A line without an operation would reach the CPE as nothing it can do.
    if (!template_format::isTemplateRpc(rpc)) {
      Box(this, kTextNoRpc);
      return;
    }
    // Lines that came from the content box are held to the same rules as the ones ticked here.
    if (!valueRefusal(chosenPage, row, rpc, TrimText(subItem(row, 3))).empty()) {
      ListView2->setCurrentItem(row);
      showRow2(row);
      refusedValue(chosenPage, row, rpc, TrimText(subItem(row, 3)));
      return;
    }
    rows.push_back({subItem(row, 0), subItem(row, 1), subItem(row, 2), subItem(row, 4), subItem(row, 3), rpc});
  }
  if (rows.empty()) {
    Box(this, 5);
    return;
  }
  const std::string text = template_format::writeTemplateLines(rows, chosen);
  if (AddProvisionTemplateForm) AddProvisionTemplateForm->setContentText(text);
  SetModalResult(vcl::mrOk);
}

}  // namespace qarv::provision
