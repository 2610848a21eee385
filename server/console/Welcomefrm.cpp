#include "server/console/Welcomefrm.h"

#include <QVBoxLayout>

#include "server/console/consoleglobals.h"
#include "server/console/pagewidgets.h"

namespace {

const char* const kWelcomeText =
    "Welcome to the server system of the QORV terminal management system.\n"
    "It manages your customer-premises equipment with high performance,\n"
    "runs stably around the clock,\n"
    "and is easy to use.";

}  // namespace

TWelcomeForm::TWelcomeForm(QWidget* parent) : QWidget(parent) {
  setObjectName("WelcomeForm");
  setWindowTitle("Welcome");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Panel1 = MakeTitleBar("Home", this);
  RichEdit1 = new QTextEdit(this);
  RichEdit1->setReadOnly(true);
  RichEdit1->setFocusPolicy(Qt::NoFocus);
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  RichEdit1->setPlainText(kWelcomeText);
  layout->addWidget(Panel1);
  layout->addWidget(RichEdit1);
  InitGUILanguageResource();
}

TWelcomeForm::~TWelcomeForm() {
  if (_WelcomeForm == this) _WelcomeForm = nullptr;
}

void TWelcomeForm::InitGUILanguageResource() {
  if (!HasLangLibrary()) return;
  Panel1->setText(LangText(531));
  RichEdit1->clear();
  RichEdit1->setPlainText(LangText(702));
}
