#include "plugins/inventory/Datamodelfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "plugins/host/langtext.h"
#include "plugins/inventory/device_rpc_outcome.h"
#include "plugins/common/hub_request.h"
#include "plugins/common/blocking_call.h"
#include "plugins/common/datamodel_icon.h"
#include "plugins/common/datamodel_reader.h"
#include "plugins/common/form_help.h"
#include "plugins/common/value_rules.h"
#include "plugins/inventory/form_parts.h"
#include "plugins/inventory/rpc_requests.h"

namespace qarv::inventory {

using namespace inventory_forms;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;
using qarv::plugin::Utf8;

namespace {

enum : unsigned {
  kTextCaptionOne = 42432,
  kTextCaptionMore = 42433,
  kTextCaptionNoDevice = 42434,
  kTextNoDevice = 42435,
  kTextNoOperation = 42436,
  kTextOperationDone = 42438,
  kTextOperationFailed = 42439,
  kTextModuleSuccess = 42440,
};
// What the CWMP endpoint reports for an operation answered without values.
constexpr char kModuleSuccess[] = "Success!";

QIcon nodeIcon(bool object) { return qarv::plugin::DataModelNodeIcon(object); }

DataModelNodeData toNode(const qarv::plugin::DataModelItem& i) {
  return {i.name, i.type, i.minValue, i.maxValue, i.length, i.version, i.defaultValue, i.access, i.description};
}

}  // namespace

TDataModelForm::TDataModelForm(QWidget* owner, PluginContext* context) : vcl::ModalForm(owner), context_(context) {
  setObjectName("DataModelForm");
  setWindowTitle(LangText(42401));
  resize(980, 640);
  cbChoice = new QComboBox(this);
  cbChoice->setMinimumWidth(180);
  btnAllExpand = new QPushButton(LangText(42402), this);
  btnAllCollapse = new QPushButton(LangText(42403), this);
  tvNode = new QTreeWidget(this);
  tvNode->setHeaderHidden(true);
  tvNode->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvNode->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvNode->setMinimumWidth(380);

  auto* left = new QWidget(this);
  auto* leftBox = new QVBoxLayout(left);
  leftBox->setContentsMargins(0, 0, 0, 0);
  auto* choiceRow = new QHBoxLayout;
  choiceRow->addWidget(cbChoice, 1);
  choiceRow->addWidget(btnAllExpand);
  choiceRow->addWidget(btnAllCollapse);
  leftBox->addLayout(choiceRow);
  leftBox->addWidget(tvNode, 1);

  auto* right = new QWidget(this);
  auto* grid = new QGridLayout(right);
  grid->setContentsMargins(0, 0, 0, 0);
  auto field = [&](int r, unsigned id, QWidget* w, bool display = true) {
    grid->addWidget(new QLabel(LangText(id), right), r, 0, Qt::AlignTop);
    grid->addWidget(w, r, 1);
    if (display) ShowOnly(w);
  };
  edtName = new QLineEdit(right);
  edtStyle = new QLineEdit(right);
  edtOperateable = new QLineEdit(right);
  edtMinimumValue = new QLineEdit(right);
  edtmaximumValue = new QLineEdit(right);
  edtLength = new QLineEdit(right);
  edtVersion = new QLineEdit(right);
  memPath = new QPlainTextEdit(right);
  memPath->setFixedHeight(54);
  memDesc = new QPlainTextEdit(right);
  memDesc->setFixedHeight(70);
  edtSetValue = new QLineEdit(right);
  edtInstanceValue = new QLineEdit(right);
  cbOperator = new QComboBox(right);
  btnOk = new QPushButton(LangText(42416), right);
  memResult = new QPlainTextEdit(right);
  // One result line a line: a parameter's path and value are never broken inside a word; a long
  // one scrolls sideways.
  memResult->setLineWrapMode(QPlainTextEdit::NoWrap);
  field(0, 42404, edtName);
  field(1, 42405, edtStyle);
  field(2, 42406, edtOperateable);
  field(3, 42407, edtMinimumValue);
  field(4, 42408, edtmaximumValue);
  field(5, 42409, edtLength);
  field(6, 42410, edtVersion);
  field(7, 42411, memPath);
  field(8, 42412, memDesc);
  field(9, 42413, edtSetValue, false);
  field(10, 42414, edtInstanceValue, false);
  // Path, name and type look like the other display fields and keep out of the tab order, but take
  // a click and typing: OK sends them as they stand, so an operator may mend them first.
  for (QWidget* w : std::initializer_list<QWidget*>{edtName, edtStyle, memPath}) w->setFocusPolicy(Qt::ClickFocus);
  auto* operatorRow = new QHBoxLayout;
  operatorRow->addWidget(cbOperator, 1);
  operatorRow->addWidget(btnOk);
  grid->addWidget(new QLabel(LangText(42415), right), 11, 0);
  grid->addLayout(operatorRow, 11, 1);
  grid->setRowStretch(12, 1);

  auto* split = new QSplitter(this);
  split->addWidget(left);
  split->addWidget(right);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);
  // The results take the whole width below: a parameter's path and value mostly fit one line.
  memResult->setMinimumHeight(110);
  memResult->setMaximumHeight(170);
  auto* results = new QHBoxLayout;
  results->addWidget(new QLabel(LangText(42417), this), 0, Qt::AlignTop);
  results->addWidget(memResult, 1);
  auto* all = new QVBoxLayout(this);
  all->addWidget(split, 1);
  all->addLayout(results);

  // Named as the operator day's driver finds them.
  cbChoice->setObjectName("cbChoice");
  tvNode->setObjectName("tvNode");
  edtSetValue->setObjectName("edtSetValue");
  edtInstanceValue->setObjectName("edtInstanceValue");
  cbOperator->setObjectName("cbOperator");
  btnOk->setObjectName("btnOk");
  memResult->setObjectName("memResult");

  Timer1 = new QTimer(this);
  Timer1->setInterval(20000);

  connect(btnAllExpand, &QPushButton::clicked, this, [this] { btnAllExpandClick(); });
  connect(btnAllCollapse, &QPushButton::clicked, this, [this] { btnAllCollapseClick(); });
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

  std::vector<std::string> models = qarv::plugin::ListDataModels();
  std::sort(models.begin(), models.end());
  for (const auto& name : models) cbChoice->addItem(QText(name));
  if (cbChoice->count() > 0) cbChoice->setCurrentIndex(0);
  if (context_) deviceKeys = context_->SelectedListDeviceKeys();
  // The window is for the selected devices: it names them and opens on their CPE's own model.
  bool refusedForRight = false;
  const std::string own = OwnModel(&refusedForRight);
  if (!own.empty() && cbChoice->findText(QText(own)) >= 0) cbChoice->setCurrentText(QText(own));
  // The operator lost the right since the menu was built: no operation of this form can pass, so it
  // says so and closes as soon as it shows, as a refused operation does.
  if (refusedForRight)
    QTimer::singleShot(0, this, [this] {
      if (ModalResult() != 0) return;  // an operation refused meanwhile said it already
      Warn(this, 8);
      SetModalResult(vcl::mrCancel);
    });
  setWindowTitle(Caption());
  LoadModel();
  Timer1->stop();
  pending.clear();

  connect(cbChoice, &QComboBox::currentIndexChanged, this, [this] { cbChoiceChange(); });
  connect(tvNode, &QTreeWidget::currentItemChanged, this, [this] { tvNodeChange(); });
  connect(cbOperator, &QComboBox::currentIndexChanged, this, [this] { cbOperatorChange(); });
  connect(memPath, &QPlainTextEdit::textChanged, this, [this] { memPathChange(); });
  _DataModelForm = this;
  qarv::plugin::BindFormHelp(this, [this] { qarv::plugin::ShowPluginFormHelp(context_, 59023); });
}

TDataModelForm::~TDataModelForm() {
  if (_DataModelForm == this) _DataModelForm = nullptr;
}

std::string TDataModelForm::GetParentPath(const std::string& path) { return qarv::plugin::GetParentPath(path); }

void TDataModelForm::LoadModel() {
  nodes.clear();
  paths.clear();
  tvNode->clear();
  currentPath.clear();
  const std::string file = qarv::plugin::DataModelFile(cbChoice->currentText().toStdString());
  QTreeWidgetItem* object = nullptr;
  const QIcon objectIcon = nodeIcon(true), parameterIcon = nodeIcon(false);
  qarv::plugin::ReadDataModel(file, [&](const qarv::plugin::DataModelItem& item) {
    QTreeWidgetItem* node = nullptr;
    if (item.isObject) {
      const auto place =
          qarv::plugin::PlaceDataModelObject(item.name, [&](const std::string& p) { return paths.count(p) > 0; });
      node = place.parent.empty() ? new QTreeWidgetItem(tvNode) : new QTreeWidgetItem(paths[place.parent]);
      node->setText(0, QText(place.caption));
      node->setIcon(0, objectIcon);
      paths.emplace(item.name, node);
      object = node;
    } else {
      node = object ? new QTreeWidgetItem(object) : new QTreeWidgetItem(tvNode);
      node->setText(0, QText(item.name));
      node->setIcon(0, parameterIcon);
    }
    nodes[node] = toNode(item);
  });
  byFullPath_.clear();
  for (const auto& entry : nodes) {
    QString full;
    for (QTreeWidgetItem* n = entry.first; n; n = n->parent()) full = n->text(0) + full;
    byFullPath_.emplace(full.toStdString(), entry.first);
  }
  if (tvNode->topLevelItemCount() > 0) tvNode->topLevelItem(0)->setExpanded(true);
}

QTreeWidgetItem* TDataModelForm::nodeOfTypedPath(const std::string& typed) const {
  // Each segment of digits alone is an instance of a table: the model names it "{i}".
  std::string pattern;
  std::size_t from = 0;
  while (from < typed.size()) {
    std::size_t dot = typed.find('.', from);
    const std::string segment = typed.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    const bool digits = !segment.empty() && segment.find_first_not_of("0123456789") == std::string::npos;
    pattern += digits ? std::string("{i}") : segment;
    if (dot == std::string::npos) break;
    pattern += '.';
    from = dot + 1;
  }
  for (const std::string& candidate : {pattern, pattern + "."}) {
    auto it = byFullPath_.find(candidate);
    if (it != byFullPath_.end()) return it->second;
  }
  return nullptr;
}

void TDataModelForm::setPathText(const QString& text) {
  settingPath_ = true;
  memPath->setPlainText(text);
  settingPath_ = false;
}

void TDataModelForm::clearNodeFields() {
  for (QLineEdit* e : {edtName, edtStyle, edtOperateable, edtMinimumValue, edtmaximumValue, edtLength, edtVersion})
    e->clear();
  memDesc->clear();
  QSignalBlocker block(cbOperator);
  cbOperator->clear();
}

void TDataModelForm::memPathChange() {
  if (settingPath_ || (cbOperator->count() > 0 && !pathTyped_)) return;
  pathTyped_ = true;
  const QString chosen = cbOperator->currentText();
  const std::string typed = qarv::plugin::TrimText(memPath->toPlainText());
  QTreeWidgetItem* node = nodeOfTypedPath(typed);
  if (node) {
    {
      // The tree shows the node without taking its path over the typed one.
      QSignalBlocker block(tvNode);
      tvNode->setCurrentItem(node);
      tvNode->scrollToItem(node);
    }
    showNode(node, QString());
  } else {
    clearNodeFields();
    const std::size_t dot = typed.rfind('.');
    if (!typed.empty() && dot != std::string::npos && dot + 1 < typed.size()) {
      // A parameter the model file does not hold (a vendor's own): its value can still be read.
      edtName->setText(QText(typed.substr(dot + 1)));
      QSignalBlocker block(cbOperator);
      cbOperator->addItem(QStringLiteral("GetParameterValues"));
      cbOperator->setCurrentIndex(-1);
    }
  }
  currentPath = typed;
  // The operation chosen for the path typed so far stays while the path still offers it.
  if (!chosen.isEmpty() && cbOperator->findText(chosen) >= 0) {
    QSignalBlocker block(cbOperator);
    cbOperator->setCurrentText(chosen);
  }
  edtSetValue->setEnabled(cbOperator->currentText() == QStringLiteral("SetParameterValues"));
}

void TDataModelForm::cbChoiceChange() { LoadModel(); }

std::vector<DeviceData> TDataModelForm::SelectedDevices() const {
  std::vector<DeviceData> found;
  if (!context_) return found;
  std::lock_guard<std::recursive_mutex> lock(context_->DevicesLock());
  for (const auto& key : deviceKeys) {
    auto it = context_->devices.find(key);
    if (it != context_->devices.end()) found.push_back(it->second);
  }
  return found;
}

std::string TDataModelForm::OwnModel(bool* refusedForRight) const {
  const std::vector<DeviceData> devices = SelectedDevices();
  if (devices.empty()) return {};
  const std::string host = context_->hubHost;
  const int port = context_->hubPort, id = devices.front().id;
  std::string root;
  bool refused = false;
  const int read = CallOffGuiThread([&] {
    const int r = inventory_requests::queryDeviceDataModelRequest(host, port, id, root);
    refused = qarv::plugin::LastOutcomeOnThisThread() == qarv::plugin::Outcome::RefusedForRight;
    return r;
  });
  if (refusedForRight) *refusedForRight = refused;
  if (read != 1) return {};
  return qarv::plugin::DataModelForRoot(root);
}

QString TDataModelForm::Caption() const {
  const std::vector<DeviceData> devices = SelectedDevices();
  if (devices.empty()) return LangText(kTextCaptionNoDevice);
  const std::string first = DeviceLabel(devices.front());
  if (devices.size() == 1) return QText(LoadLangFormat(kTextCaptionOne, "%s", first.c_str()));
  return QText(LoadLangFormat(kTextCaptionMore, "%s%d", first.c_str(), static_cast<int>(devices.size() - 1)));
}

void TDataModelForm::tvNodeChange() {
  QTreeWidgetItem* node = tvNode->currentItem();
  QString full;
  for (QTreeWidgetItem* n = node; n; n = n->parent()) full = n->text(0) + full;
  pathTyped_ = false;
  showNode(node, full);
}

void TDataModelForm::showNode(QTreeWidgetItem* node, const QString& path) {
  edtSetValue->clear();
  auto it = node ? nodes.find(node) : nodes.end();
  if (it == nodes.end()) return;
  const DataModelNodeData& d = it->second;
  edtName->setText(node->text(0));
  edtStyle->setText(QText(d.type));
  edtOperateable->setText(QText(d.access));
  edtSetValue->setEnabled(d.access != "readOnly");
  const bool writable = d.access != "readOnly";
  QSignalBlocker block(cbOperator);
  cbOperator->clear();
  if (d.type == "object") {
    edtMinimumValue->clear();
    edtmaximumValue->clear();
    edtLength->clear();
    const bool table = d.name.size() >= 5 && d.name.compare(d.name.size() - 5, 5, ".{i}.") == 0;
    if (table && writable) cbOperator->addItems({"AddObject", "DeleteObject"});
  } else {
    // The parameter's one rule, the range the check below applies (as the template forms do).
    std::string minimum = d.min, maximum = d.max, length = d.length;
    qarv::plugin::ShowRuleLimits(d.name, d.type, minimum, maximum, length);
    if (d.type == "string") {
      edtMinimumValue->clear();
      edtmaximumValue->clear();
      edtLength->setText(QText(length));
    } else {
      edtMinimumValue->setText(QText(minimum));
      edtmaximumValue->setText(QText(maximum));
      edtLength->clear();
    }
    cbOperator->addItem(QStringLiteral("GetParameterValues"));
    if (writable) cbOperator->addItem(QStringLiteral("SetParameterValues"));
  }
  cbOperator->setCurrentIndex(-1);
  edtVersion->setText(QText(d.version));
  memDesc->setPlainText(QText(d.description));
  if (path.isEmpty()) return;  // a typed path stays as typed
  setPathText(path);
  currentPath = path.toStdString();
}

void TDataModelForm::cbOperatorChange() {
  if (currentPath.empty()) return;
  // A value typed before the operation was chosen stays: the operator typed it for this node.
  const QString choice = cbOperator->currentText();
  // AddObject goes to the table: the path less its last segment, the "{i}." of the tree or an
  // instance number typed in its place.
  const std::size_t table = currentPath.size() >= 2 ? currentPath.rfind('.', currentPath.size() - 2) : std::string::npos;
  if (choice == QStringLiteral("AddObject") && table != std::string::npos)
    setPathText(QText(currentPath.substr(0, table + 1)));
  else
    setPathText(QText(currentPath));
  edtSetValue->setEnabled(choice == QStringLiteral("SetParameterValues"));
}

std::optional<std::string> TDataModelForm::FillInstances(std::string p, std::string in, bool addObject) {
  std::string out;
  for (;;) {
    const size_t f = p.find('{');
    if (f == std::string::npos) break;
    size_t d = in.find('.');
    if (d == std::string::npos) d = in.size();
    out += p.substr(0, f) + in.substr(0, d);
    p = f + 3 <= p.size() ? p.substr(f + 3) : std::string();
    if (d < in.size())
      in = in.substr(d + 1);
    else if (p.find('{') != std::string::npos)
      return std::nullopt;
  }
  out += p;
  if (addObject) return out;
  const size_t k = out.rfind('.');
  return k == std::string::npos ? std::string() : out.substr(0, k + 1);
}

void TDataModelForm::AddEntry(const QString& entry) {
  // An entry ending in a line break shows as its line and an empty one.
  QString text = entry;
  if (text.endsWith(QStringLiteral("\r\n"))) text.chop(2), text += QStringLiteral("\n");
  memResult->appendPlainText(text);
}

void TDataModelForm::btnOkClick() {
  if (cbOperator->currentIndex() < 0) {
    // A node that offers no operation is said so; else one is still to be chosen.
    Inform(this, cbOperator->count() == 0 && !currentPath.empty() ? static_cast<int>(kTextNoOperation) : 42420);
    return;
  }
  if (SelectedDevices().empty()) {
    Inform(this, kTextNoDevice);
    return;
  }
  const std::string host = context_ ? context_->hubHost : "", login = context_ ? context_->loginName : "";
  const int port = context_ ? context_->hubPort : 0;
  const std::vector<RpcOperatorData> old = pending;
  for (const auto& op : old)
    CallOffGuiThread([&] { return deleteRpcOperatorRequest(host.c_str(), port, login.c_str(), op.id); });
  Timer1->stop();
  pending.clear();
  memResult->clear();

  const std::string method = cbOperator->currentText().toStdString();
  const auto path = FillInstances(memPath->toPlainText().toStdString(), edtInstanceValue->text().toStdString(),
                                  method == "AddObject");
  if (!path) {
    Inform(this, 42418);
    return;
  }
  if (method == "SetParameterValues" && edtSetValue->text().isEmpty()) {
    Inform(this, 42419);
    return;
  }
  if (method == "SetParameterValues") {
    // The limits the form shows hold: a CPE would only refuse the value.
    const std::string refusal = qarv::plugin::DataModelRuleRefusal(
        Utf8(edtName->text()), Utf8(edtStyle->text()), Utf8(edtMinimumValue->text()), Utf8(edtmaximumValue->text()),
        Utf8(edtLength->text()), Utf8(edtSetValue->text()));
    if (!refusal.empty()) {
      vcl::MessageBox(this, QText(refusal), LangText(1), vcl::MB_OK | vcl::MB_ICONINFORMATION);
      edtSetValue->setFocus();
      return;
    }
  }
  std::string text = *path + "\r\n" + method + ":";
  if (method == "GetParameterValues")
    text += edtName->text().toStdString() + ";";
  else if (method == "SetParameterValues")
    text += edtName->text().toStdString() + ":" + edtStyle->text().toStdString() + ":" +
            edtSetValue->text().toStdString() + ";";
  else
    text += ";";

  RpcOperatorData op;
  op.method = method;
  op.parameterList = text;
  sending_ = true;
  earlyResults_.clear();
  for (const auto& key : deviceKeys) {
    {
      std::lock_guard<std::recursive_mutex> lock(context_->DevicesLock());
      auto it = context_->devices.find(key);
      if (it == context_->devices.end()) continue;
      op.deviceId = it->second.id;
    }
    RpcOperatorData sent = op;
    bool refusedForRight = false;
    const int result = CallOffGuiThread([&] {
      const int r = addRpcOperatorRquest(host.c_str(), port, login.c_str(), &sent);
      refusedForRight = qarv::plugin::LastOutcomeOnThisThread() == qarv::plugin::Outcome::RefusedForRight;
      return r;
    });
    if (refusedForRight) {
      // The operator may not do this to any device: the box names the right, and the form closes.
      sending_ = false;
      earlyResults_.clear();
      if (ModalResult() == 0) Warn(this, 8);  // unless the refused look-up at opening said it meanwhile
      SetModalResult(vcl::mrCancel);
      return;
    }
    if (result != 1) {
      AddEntry(LangText(kTextOperationFailed));
    } else if (earlyResults_.count(sent.id)) {
      // Its result was pushed while the reply was on its way (and shown then): done already.
      CallOffGuiThread([&] { return deleteRpcOperatorRequest(host.c_str(), port, login.c_str(), sent.id); });
    } else {
      pending.push_back(sent);
    }
  }
  sending_ = false;
  earlyResults_.clear();
  if (!pending.empty()) Timer1->start();
}

void TDataModelForm::ShowRpcResult(const RpcOperatorData& result) {
  // Not a result: its CPE could not be woken, and the operation waits for the CPE's next session.
  if (result.status == kRpcOperationNotWoken) {
    if (context_) AddEntry(inventory_forms::DeviceRpcFailureLine(*context_, result) + "\r\n");
    return;
  }
  // A failure without a text (an answer that could not be read) is never shown as a success.
  const bool failed = result.status == kRpcOperationFailed;
  // The module's own word for an answer without values is shown in the operator's language; a
  // CPE's fault text and the values stay as they came.
  const QString text = result.resultText == kModuleSuccess ? LangText(kTextModuleSuccess)
                       : !result.resultText.empty()        ? QText(result.resultText)
                       : LangText(failed ? kTextOperationFailed : kTextOperationDone);
  AddEntry(text + "\r\n");
  // Only an operation this form queued is deleted at the module; another one's result is shown.
  bool own = false;
  for (const auto& op : pending) own = own || op.id == result.id;
  // While a request is out, the result may be of the operation whose id its reply brings.
  if (!own && sending_) earlyResults_.insert(result.id);
  if (!own || !context_) return;
  const std::string host = context_->hubHost, login = context_->loginName;
  const int port = context_->hubPort;
  const int deleted =
      CallOffGuiThread([&] { return deleteRpcOperatorRequest(host.c_str(), port, login.c_str(), result.id); });
  if (deleted == 0) return;
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    if (it->id != result.id) continue;
    pending.erase(it);
    break;
  }
}

void TDataModelForm::Timer1Timer() {
  for (size_t i = 0; i < pending.size(); ++i) AddEntry(LangText(kTextOperationFailed) + "\r\n");
  Timer1->stop();
}

void TDataModelForm::FormCloseQuery() {
  if (!context_) return;
  const std::string host = context_->hubHost, login = context_->loginName;
  const int port = context_->hubPort;
  const std::vector<RpcOperatorData> left = pending;
  for (const auto& op : left)
    CallOffGuiThread([&] { return deleteRpcOperatorRequest(host.c_str(), port, login.c_str(), op.id); });
}

void TDataModelForm::done(int result) {
  if (!closed_) {
    closed_ = true;
    FormCloseQuery();
    Timer1->stop();
  }
  vcl::ModalForm::done(result);
}

void TDataModelForm::btnAllExpandClick() { tvNode->expandAll(); }
void TDataModelForm::btnAllCollapseClick() { tvNode->collapseAll(); }

}  // namespace qarv::inventory
