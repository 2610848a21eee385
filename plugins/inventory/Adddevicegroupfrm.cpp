/*
 * Builds the shared form for one device group and carries its OK click through to the hub. The
 * base class lays out the controls and checks the entries; each derived form adds its
 * duplicate-name test and its request. The caller's DeviceGroupParam is both input and output: it
 * supplies the client context and the group, and receives the accepted texts. A refused entry or
 * request shows a message and leaves the dialog open with what was typed.
 */
#include "plugins/inventory/Adddevicegroupfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "plugins/host/plugin_context.h"
#include "plugins/common/blocking_call.h"
#include "plugins/inventory/form_parts.h"
#include "plugins/inventory/group_requests.h"

namespace qarv::inventory {

TAddDeviceGroupForm* _AddDeviceGroupForm = nullptr;
TModifyDeviceGroupForm* _ModifyDeviceGroupForm = nullptr;

using namespace inventory_forms;
using qarv::plugin::CallOffGuiThread;
using qarv::plugin::LangText;
using qarv::plugin::QText;
using qarv::plugin::TrimText;

namespace {
// Group boxes of these forms carry no icon.
void Plain(QWidget* owner, unsigned id) { Box(owner, id, 0); }
}  // namespace

// The form keeps the caller's pointer, not a copy, so the DeviceGroupParam has to outlive the
// dialog.
TDeviceGroupFormBase::TDeviceGroupFormBase(QWidget* owner, DeviceGroupParam* param, unsigned captionId)
    : vcl::ModalForm(owner), param_(param) {
  setWindowTitle(LangText(captionId));
  gbBasicInfo = new QGroupBox(LangText(41003), this);
  auto* g1 = new QGridLayout(gbBasicInfo);
  lblGroupName = new QLabel(LangText(41004), gbBasicInfo);
  edtGroupName = new QLineEdit(gbBasicInfo);
  // The hub takes 100 bytes: a name of wide characters is refused with its own message, not cut.
  edtGroupName->setMaxLength(100);
  edtGroupName->setMinimumWidth(260);
  Label1 = RequiredMark(gbBasicInfo);
  g1->addWidget(lblGroupName, 0, 0);
  g1->addWidget(edtGroupName, 0, 1);
  g1->addWidget(Label1, 0, 2);
  gbAdvancedOption = new QGroupBox(LangText(41005), this);
  auto* g2 = new QGridLayout(gbAdvancedOption);
  lblDescription = new QLabel(LangText(41006), gbAdvancedOption);
  memDesc = new QPlainTextEdit(gbAdvancedOption);
  memDesc->setFixedHeight(90);
  g2->addWidget(lblDescription, 0, 0, Qt::AlignTop);
  g2->addWidget(memDesc, 0, 1);
  bbtnOk = new QPushButton(LangText(41007), this);
  bbtnOk->setDefault(true);
  bbtnCancel = new QPushButton(LangText(41008), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(bbtnOk);
  buttons->addWidget(bbtnCancel);
  auto* all = new QVBoxLayout(this);
  all->addWidget(gbBasicInfo);
  all->addWidget(gbAdvancedOption);
  all->addLayout(buttons);
  // The virtual call is resolved at the click, when construction is over, so the derived form's
  // handler runs although the base constructor connects it.
  connect(bbtnOk, &QPushButton::clicked, this, [this] { bbtnOkClick(); });
  connect(bbtnCancel, &QPushButton::clicked, this, [this] { bbtnCancelClick(); });
  // Names by which the operator-day driver finds the form and its controls.
  setObjectName("DeviceGroupForm");
  edtGroupName->setObjectName("edtGroupName");
  memDesc->setObjectName("memDesc");
  bbtnOk->setObjectName("bbtnOk");
  bbtnCancel->setObjectName("bbtnCancel");
}

// Scans the client's own copy of the tree and sends no request. Bytes are compared, so "Lab" and
// "lab" count as two names.
bool TDeviceGroupFormBase::IsDeviceGroupNameExist(const std::string& name) const {
  if (!param_ || !param_->context) return false;
  for (const auto& [node, group] : param_->context->groupsByNode)
    if (group.name == name) return true;
  return false;
}

// Stops at the first entry that fails, focuses its field and shows one message. Only the name is
// trimmed; spaces and line breaks in the description are kept and count towards its limit.
bool TDeviceGroupFormBase::CheckEntries(std::string& name, std::string& description) {
  name = TrimText(edtGroupName->text());
  description = memDesc->toPlainText().toStdString();
  if (name.empty()) {
    edtGroupName->setFocus();
    Plain(this, 41009);
    return false;
  }
  // The edit's limit counts UTF-16 units, this one bytes: 60 letters of two bytes each fit the
  // field but make 120 bytes and are refused here.
  if (name.size() > 100) {
    edtGroupName->setFocus();
    Plain(this, 41013);
    return false;
  }
  // Also counted in UTF-8 bytes: 256 pass, 257 do not.
  if (description.size() > 256) {
    memDesc->setFocus();
    Plain(this, 41010);
    return false;
  }
  return true;
}

TAddDeviceGroupForm::TAddDeviceGroupForm(QWidget* owner, DeviceGroupParam* param)
    : TDeviceGroupFormBase(owner, param, 41001) {}

void TAddDeviceGroupForm::bbtnOkClick() {
  std::string name, description;
  if (!CheckEntries(name, description)) return;
  if (IsDeviceGroupNameExist(name)) {
    edtGroupName->setFocus();
    Plain(this, 41011);
    return;
  }
  PluginContext* c = param_->context;
  // Values are copied out of the context first, so the request running off the GUI thread reads
  // only these locals.
  const std::string host = c->hubHost, login = c->loginName;
  // Parent and level come from the caller, who has to fill them in before the form is shown.
  const int port = c->hubPort, parentId = param_->group.parentId, level = param_->group.level;
  int newId = param_->group.id;
  const int result = CallOffGuiThread(
      [&] { return addDeviceGroupRequest(host, port, login, name, description, newId, parentId, level); });
  // The id is copied back whatever the result; name, description and accepted change only on 1.
  param_->group.id = newId;
  if (result == 1) {
    param_->group.name = name;
    param_->group.description = description;
    param_->accepted = 1;
    SetModalResult(vcl::mrOk);
  } else {
    Plain(this, 41012);
  }
}

TModifyDeviceGroupForm::TModifyDeviceGroupForm(QWidget* owner, DeviceGroupParam* param)
    : TDeviceGroupFormBase(owner, param, 41002) {
  if (param_) {
    edtGroupName->setText(QText(param_->group.name));
    memDesc->setPlainText(QText(param_->group.description));
  }
}

void TModifyDeviceGroupForm::bbtnOkClick() {
  std::string name, description;
  if (!CheckEntries(name, description)) return;
  // The group being edited is itself in the tree, so an unchanged name skips the search; otherwise
  // changing only the description of "Lab" would be refused as a duplicate.
  if (name != param_->group.name && IsDeviceGroupNameExist(name)) {
    edtGroupName->setFocus();
    Plain(this, 41011);
    return;
  }
  PluginContext* c = param_->context;
  const std::string host = c->hubHost, login = c->loginName;
  const int port = c->hubPort, id = param_->group.id;
  const int result =
      CallOffGuiThread([&] { return modifyDeviceGroupRequest(host, port, login, name, description, id); });
  // The caller's group keeps its old texts unless the result is 1.
  if (result == 1) {
    param_->accepted = 1;
    param_->group.name = name;
    param_->group.description = description;
    SetModalResult(vcl::mrOk);
  } else {
    Plain(this, 41012);
  }
}

}  // namespace qarv::inventory
