#include "plugins/telemetry/Addpromptfrm.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "plugins/common/form_export.h"
#include "plugins/common/form_text.h"

namespace qarv::telemetry {

TAddPromptForm::TAddPromptForm(QWidget* owner) : vcl::ModalForm(owner) {
  using qarv::plugin::LangText;
  setWindowTitle(LangText(1));
  lblPrompt = new QLabel;
  lblPrompt->setWordWrap(true);
  lblPrompt->setMinimumWidth(360);
  btnYes = new QPushButton("Yes");
  btnYesToAll = new QPushButton("Yes To All");
  btnNo = new QPushButton("No");
  btnCancel = new QPushButton("Cancel");
  // Controls go by their names (as the test driver finds them).
  setObjectName("AddPromptForm");
  lblPrompt->setObjectName("lblPrompt");
  btnYes->setObjectName("btnYes");
  btnYesToAll->setObjectName("btnYesToAll");
  btnNo->setObjectName("btnNo");
  btnCancel->setObjectName("btnCancel");
  if (qarv::plugin::LanguageModule()) {
    btnYes->setText(LangText(55136));
    btnYesToAll->setText(LangText(55137));
    btnNo->setText(LangText(55138));
    btnCancel->setText(LangText(55139));
  }
  BindButton(btnYes, vcl::mrYes);
  BindButton(btnYesToAll, mrYesToAll);
  BindButton(btnNo, vcl::mrNo);
  BindButton(btnCancel, vcl::mrCancel);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* b : {btnYes, btnYesToAll, btnNo, btnCancel}) buttons->addWidget(b);
  auto* l = new QVBoxLayout(this);
  l->addWidget(lblPrompt, 1);
  l->addLayout(buttons);
}

}  // namespace qarv::telemetry
