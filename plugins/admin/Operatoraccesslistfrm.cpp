/*
 * Builds the entry dialog for one access list and, on OK, carries the entry from the widgets to
 * the module and on into the operator editor. btnOKClick does this in a fixed order: check the
 * fields, fill an AccessList, send it, update the editor's `accessLists`, and close last. A failed
 * check or an unsuccessful send returns early, so the dialog stays open with what was typed. The
 * hub address and the login come from the global AddOperatorForm, without which OK does nothing.
 */
#include "plugins/admin/Operatoraccesslistfrm.h"

#include <QGridLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/toolbelt/accessaddress.h"
#include "plugins/admin/Addoperatorfrm.h"
#include "plugins/admin/admin_form_parts.h"
#include "plugins/common/edit_checks.h"

namespace qarv::admin {

TOperatorAccessListForm* OperatorAccessListForm = nullptr;

using namespace admin_forms;
using qarv::plugin::TrimText;
using qarv::plugin::Utf8;

namespace {
enum : unsigned {
  kTextDone = 9,
  kTextCaption = 36111,
  // The two type ids run against the type numbers: type 0 has text 36114 and type 1 has 36113. A
  // text id therefore can't be computed as a base plus the type.
  kTextType1 = 36113,
  kTextType0 = 36114,
  kTextStartIp = 36118,
  kTextEndIp = 36119,
  kTextType = 36120,
  kTextDescription = 36121,
  kTextName = 36122,
  kTextOk = 36123,
  kTextCancel = 36124,
  kTextNameEmpty = 36136,
  kTextNameTaken = 36137,
  kTextBadAddress = 36138,
  kTextEndBeforeStart = 36139,
  kTextDescriptionLong = 36140,
  kTextMixedFamilies = 36149,
};

// Returning void lets btnOKClick write `return Refuse(...)` for a failed check: the message comes
// first, then the field to correct gets the focus, and the modal result stays unset.
void Refuse(QWidget* owner, unsigned text, QWidget* focus) {
  Box(owner, text, vcl::MB_OK);
  focus->setFocus();
}
}  // namespace

TOperatorAccessListForm::TOperatorAccessListForm(QWidget* owner) : vcl::ModalForm(owner) {
  setWindowTitle("Operator Access List");
  resize(474, 300);
  auto* layout = new QVBoxLayout(this);
  gbOperAccess = new QGroupBox("Operator Access List", this);
  gbOperAccess->setStyleSheet(QStringLiteral("QGroupBox { color: green; }"));
  auto* grid = new QGridLayout(gbOperAccess);
  grid->setColumnStretch(1, 1);
  lblName = new QLabel("List Name", gbOperAccess);
  edtName = new QLineEdit(gbOperAccess);
  edtName->setMaxLength(30);
  Label1 = RequiredMark(gbOperAccess);
  lblStartIP = new QLabel("Start IP", gbOperAccess);
  edtStartIp = new QLineEdit(gbOperAccess);
  edtStartIp->setMaxLength(toolbelt::kAccessAddressChars);
  Label2 = RequiredMark(gbOperAccess);
  lblEndIP = new QLabel("End IP", gbOperAccess);
  edtEndIp = new QLineEdit(gbOperAccess);
  edtEndIp->setMaxLength(toolbelt::kAccessAddressChars);
  Label3 = RequiredMark(gbOperAccess);
  lblType = new QLabel("Access Type", gbOperAccess);
  cmbType = new QComboBox(gbOperAccess);
  lblDesc = new QLabel("Description ", gbOperAccess);
  memDesc = new QPlainTextEdit(gbOperAccess);
  memDesc->setMinimumHeight(68);
  grid->addWidget(lblName, 0, 0);
  grid->addWidget(edtName, 0, 1);
  grid->addWidget(Label1, 0, 2);
  grid->addWidget(lblStartIP, 1, 0);
  grid->addWidget(edtStartIp, 1, 1);
  grid->addWidget(Label2, 1, 2);
  grid->addWidget(lblEndIP, 2, 0);
  grid->addWidget(edtEndIp, 2, 1);
  grid->addWidget(Label3, 2, 2);
  grid->addWidget(lblType, 3, 0);
  grid->addWidget(cmbType, 3, 1);
  grid->addWidget(lblDesc, 4, 0, Qt::AlignTop);
  grid->addWidget(memDesc, 4, 1, 1, 2);
  layout->addWidget(gbOperAccess, 1);
  layout->addLayout(OkCancelRow(this, btnOK, btnCancel));
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  loadCaptions();
}

void TOperatorAccessListForm::loadCaptions() {
  setWindowTitle(LangText(kTextCaption));
  gbOperAccess->setTitle(LangText(kTextCaption));
  lblName->setText(LangText(kTextName));
  lblStartIP->setText(LangText(kTextStartIp));
  lblEndIP->setText(LangText(kTextEndIp));
  lblType->setText(LangText(kTextType));
  lblDesc->setText(LangText(kTextDescription));
  // btnOKClick stores the index of the chosen item as the list's type, so the order of these two
  // calls fixes the stored number: the first is 0, the second 1. addItem appends, so running this
  // method twice would double the choices.
  cmbType->addItem(LangText(kTextType0));
  cmbType->addItem(LangText(kTextType1));
  cmbType->setCurrentIndex(0);
  btnOK->setText(LangText(kTextOk));
  btnCancel->setText(LangText(kTextCancel));
}

void TOperatorAccessListForm::btnOKClick() {
  TAddOperatorForm* editor = AddOperatorForm;
  if (!editor) return;
  const std::string name = TrimText(edtName->text());
  if (name.empty()) return Refuse(this, kTextNameEmpty, edtName);
  // Names are compared exactly, after the typed one is trimmed. Only an add is checked, because in
  // a change the list itself is already in `accessLists` and would clash with its own name.
  if (addMode && std::any_of(editor->accessLists.begin(), editor->accessLists.end(),
                             [&](const AccessList& l) { return l.name == name; }))
    return Refuse(this, kTextNameTaken, edtName);
  const std::string start = TrimText(edtStartIp->text());
  const std::string end = TrimText(edtEndIp->text());
  // The module takes a range by the same rule (IPv4 groups are decimal, a leading zero included).
  switch (toolbelt::checkAccessRange(Utf8(edtStartIp->text()), Utf8(edtEndIp->text()))) {
    case toolbelt::AccessRangeCheck::Ok:
      break;
    case toolbelt::AccessRangeCheck::BadStart:
      return Refuse(this, kTextBadAddress, edtStartIp);
    case toolbelt::AccessRangeCheck::BadEnd:
      return Refuse(this, kTextBadAddress, edtEndIp);
    case toolbelt::AccessRangeCheck::MixedFamilies:
      return Refuse(this, kTextMixedFamilies, edtEndIp);
    case toolbelt::AccessRangeCheck::EndBeforeStart:
      return Refuse(this, kTextEndBeforeStart, edtEndIp);
  }
  // Line breaks count as CR LF, as the module stores them.
  const std::string description = qarv::plugin::WithCrLf(memDesc->toPlainText());
  // The limit counts bytes after the line breaks are widened: three lines of 10 ASCII characters
  // make 30 + 2 * 2 = 34 bytes. A text of exactly kDescriptionBytes still passes.
  if (description.size() > kDescriptionBytes) return Refuse(this, kTextDescriptionLong, memDesc);

  AccessList record;
  record.name = name;
  record.startIp = start;
  record.endIp = end;
  record.type = cmbType->currentIndex();
  record.description = description;
  record.modifySeq = openedSeq;
  const std::string host = editor->hubHost;
  const int port = editor->hubPort;
  const std::string login = editor->loginName;
  qarv::plugin::ChangedMeanwhile who;
  auto modify = [&who](const std::string& h, int p, const std::string& l, AccessList& list) {
    return modifyAccessListRequest(h, p, l, list, &who);
  };
  if (!SendAddOrModify(this, host, port, login, addMode, listId, record, addAccessListRequest, modify, &who)) return;
  // Both the record and openedSeq take the counter that follows the save, so a later change made
  // from the stored record carries the current value.
  if (!addMode) record.modifySeq = openedSeq = qarv::plugin::SeqAfterSave(openedSeq);
  if (addMode) {
    editor->accessLists.push_back(record);
  } else {
    // This method never assigns record.id, so the match relies on the send having given the record
    // its id. If no entry matches, the editor's lists are left alone.
    const auto it = std::find_if(editor->accessLists.begin(), editor->accessLists.end(),
                                 [&](const AccessList& l) { return l.id == record.id; });
    if (it != editor->accessLists.end()) *it = record;
  }
  Box(this, kTextDone, vcl::MB_OK);
  SetModalResult(vcl::mrOk);
}

}  // namespace qarv::admin
