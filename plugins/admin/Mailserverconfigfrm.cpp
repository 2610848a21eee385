/*
 * Lays out two modal dialogs, one for a mail server account and one for an SMS centre. Both
 * constructors take the same path: create the widgets, place them in a grid of label, field and
 * required mark, add the shared button row, connect OK and Cancel, set the captions and finally
 * apply the operator's rights to OK. The two classes share no state, only the helpers addButtons
 * and rightsOf.
 */
#include "plugins/admin/Mailserverconfigfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "plugins/admin/admin_form_parts.h"

namespace qarv::admin {

// Both pointers start null, and the constructors do not assign them.
TMailServerConfigForm* MailServerConfigForm = nullptr;
TSMSCenterConfigForm* SMSCenterConfigForm = nullptr;

using namespace admin_forms;

namespace {

// OK and Cancel at the right under the group box.
void addButtons(QVBoxLayout* layout, QPushButton* ok, QPushButton* cancel) {
  auto* buttons = new QHBoxLayout;
  // Enter in a field presses OK. Cancel gives up auto-default, because otherwise it would become
  // the default button while it has the focus.
  ok->setDefault(true);
  cancel->setAutoDefault(false);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
}

// Turns a missing context into an empty list, so a dialog opened without one is treated as having
// no rights.
std::vector<std::string> rightsOf(const PluginContext* context) {
  return context ? context->rightIds : std::vector<std::string>{};
}

}  // namespace

TMailServerConfigForm::TMailServerConfigForm(QWidget* owner, PluginContext* context) : vcl::ModalForm(owner) {
  resize(568, 256);
  auto* layout = new QVBoxLayout(this);
  GroupBox1 = new QGroupBox(this);
  auto* grid = new QGridLayout(GroupBox1);
  lblMailSrvAddr = new QLabel(GroupBox1);
  lblVerifyUserName = new QLabel(GroupBox1);
  edtMailSrvAddr = new QLineEdit(GroupBox1);
  checkbox = new QCheckBox(GroupBox1);
  edtVerifyUserName = new QLineEdit(GroupBox1);
  lblVerifyPassword = new QLabel(GroupBox1);
  edtVerifyPassword = new QLineEdit(GroupBox1);
  // Masks the display only; text() still returns what was typed.
  edtVerifyPassword->setEchoMode(QLineEdit::Password);
  lblSenderMailAddr = new QLabel(GroupBox1);
  edtSenderMailAddr = new QLineEdit(GroupBox1);
  btnTestMailbox = new QPushButton(GroupBox1);
  // Keeps Enter with OK even when the focus is on this button.
  btnTestMailbox->setAutoDefault(false);
  Label1 = RequiredMark(GroupBox1);
  Label2 = RequiredMark(GroupBox1);
  Label3 = RequiredMark(GroupBox1);
  Label4 = RequiredMark(GroupBox1);
  grid->addWidget(lblMailSrvAddr, 0, 0);
  grid->addWidget(edtMailSrvAddr, 0, 1);
  grid->addWidget(Label1, 0, 2);
  // Spans the field and mark columns, since this row has no required mark; the test button's row
  // does the same.
  grid->addWidget(checkbox, 1, 1, 1, 2);
  grid->addWidget(lblVerifyUserName, 2, 0);
  grid->addWidget(edtVerifyUserName, 2, 1);
  grid->addWidget(Label2, 2, 2);
  grid->addWidget(lblVerifyPassword, 3, 0);
  grid->addWidget(edtVerifyPassword, 3, 1);
  grid->addWidget(Label3, 3, 2);
  grid->addWidget(lblSenderMailAddr, 4, 0);
  grid->addWidget(edtSenderMailAddr, 4, 1);
  grid->addWidget(Label4, 4, 2);
  auto* test = new QHBoxLayout;
  test->addStretch(1);
  test->addWidget(btnTestMailbox);
  grid->addLayout(test, 5, 1, 1, 2);
  grid->setColumnStretch(1, 1);
  btnOK = new QPushButton(this);
  btnCancel = new QPushButton(this);
  layout->addWidget(GroupBox1, 1);
  addButtons(layout, btnOK, btnCancel);
  // Each call places its second widget right after its first, so the calls have to run in chain
  // order from the first field to Cancel. A new field must be linked in here, or Tab will not
  // reach it in its visual place.
  setTabOrder(edtMailSrvAddr, checkbox);
  setTabOrder(checkbox, edtVerifyUserName);
  setTabOrder(edtVerifyUserName, edtVerifyPassword);
  setTabOrder(edtVerifyPassword, edtSenderMailAddr);
  setTabOrder(edtSenderMailAddr, btnTestMailbox);
  setTabOrder(btnTestMailbox, btnOK);
  setTabOrder(btnOK, btnCancel);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

  // Only OK depends on a right; Cancel is left out, so the table never governs leaving the dialog.
  rightsTable.insert({"SYS_SM_MAIL_OK", {btnOK, 2}});
  // The widgets were created without text, so these ids are the only source of their captions.
  setWindowTitle(LangText(38201));
  GroupBox1->setTitle(LangText(38202));
  lblMailSrvAddr->setText(LangText(38203));
  checkbox->setText(LangText(38204));
  lblVerifyUserName->setText(LangText(38205));
  lblVerifyPassword->setText(LangText(38206));
  lblSenderMailAddr->setText(LangText(38207));
  btnTestMailbox->setText(LangText(38208));
  btnOK->setText(LangText(38209));
  btnCancel->setText(LangText(38210));
  // Has to follow the insert above, because the call works from the table as it is now.
  ApplyOperatorRights(rightsTable, rightsOf(context));
}

TSMSCenterConfigForm::TSMSCenterConfigForm(QWidget* owner, PluginContext* context) : vcl::ModalForm(owner) {
  resize(434, 217);
  auto* layout = new QVBoxLayout(this);
  GroupBox1 = new QGroupBox(this);
  auto* grid = new QGridLayout(GroupBox1);
  lblSerialPort = new QLabel(GroupBox1);
  lblCommRate = new QLabel(GroupBox1);
  lblCountryCode = new QLabel(GroupBox1);
  lblSMSCenterNumber = new QLabel(GroupBox1);
  // Created from top to bottom: this dialog sets no tab order, so Qt follows the order of
  // creation, through the four fields and on to OK and Cancel.
  edtSerialPort = new QLineEdit(GroupBox1);
  edtCommRate = new QLineEdit(GroupBox1);
  edtCountryCode = new QLineEdit(GroupBox1);
  edtSMSCenterNumber = new QLineEdit(GroupBox1);
  Label1 = RequiredMark(GroupBox1);
  Label2 = RequiredMark(GroupBox1);
  Label3 = RequiredMark(GroupBox1);
  Label4 = RequiredMark(GroupBox1);
  // One entry for each grid row, in display order; a further field needs its widgets and one more
  // entry.
  const std::tuple<QLabel*, QLineEdit*, QLabel*> rows[] = {{lblSerialPort, edtSerialPort, Label1},
                                                           {lblCommRate, edtCommRate, Label2},
                                                           {lblCountryCode, edtCountryCode, Label3},
                                                           {lblSMSCenterNumber, edtSMSCenterNumber, Label4}};
  int r = 0;
  for (const auto& [label, edit, mark] : rows) {
    grid->addWidget(label, r, 0);
    grid->addWidget(edit, r, 1);
    // The row number goes up in the last of the three calls, so label, field and mark share one
    // row: the first entry lands in row 0, the fourth in row 3.
    grid->addWidget(mark, r++, 2);
  }
  grid->setColumnStretch(1, 1);
  btnOK = new QPushButton(this);
  btnCancel = new QPushButton(this);
  layout->addWidget(GroupBox1, 1);
  addButtons(layout, btnOK, btnCancel);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

  rightsTable.insert({"SYS_SM_SMS_OK", {btnOK, 2}});
  setWindowTitle(LangText(38301));
  GroupBox1->setTitle(LangText(38302));
  lblSerialPort->setText(LangText(38303));
  lblCommRate->setText(LangText(38304));
  lblCountryCode->setText(LangText(38305));
  lblSMSCenterNumber->setText(LangText(38306));
  btnOK->setText(LangText(38307));
  btnCancel->setText(LangText(38308));
  // Comes last, once the table holds the entry for OK.
  ApplyOperatorRights(rightsTable, rightsOf(context));
}

}  // namespace qarv::admin
