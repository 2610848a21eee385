#include "server/console/Aboutfrm.h"

#include <QStyle>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>

#include "server/console/consoleglobals.h"
#include "platform/toolbelt/build_info.h"

TAboutForm::TAboutForm(QWidget* parent) : vcl::ModalForm(parent) {
  setObjectName("AboutForm");
  setWindowTitle("About");
  setFixedSize(458, 438);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  Image1 = new QLabel(this);
  Image1->setFixedSize(458, 112);
  Image1->setScaledContents(true);
  Image1->setPixmap(QPixmap(GLanguageID == 2052 ? "../images/login_chs.bmp" : "../images/login_enu.bmp"));
  PageControl1 = new QTabWidget(this);
  TabSheet1 = new QWidget;
  PageControl1->addTab(TabSheet1, "System info");
  auto* grid = new QGridLayout(TabSheet1);
  grid->setVerticalSpacing(12);
  Label1 = new QLabel("Release Date:", TabSheet1);
  Label2 = new QLabel("Version Number:", TabSheet1);
  lblCompile = new QLabel("Compile:", TabSheet1);
  Label3 = new QLabel("Copyright:", TabSheet1);
  Label4 = new QLabel("Service Support:", TabSheet1);
  Label5 = new QLabel("Service Call:", TabSheet1);
  lblRelease = new QLabel(TabSheet1);
  lblVersion = new QLabel(TabSheet1);
  lblCompileInfo = new QLabel(TabSheet1);
  lblLabel3Value = new QLabel(TabSheet1);
  lblSercviceSupport = new QLabel(TabSheet1);
  lblServiceCall = new QLabel(TabSheet1);
  QLabel* captions[] = {Label1, Label2, lblCompile, Label3, Label4, Label5};
  QLabel* values[] = {lblRelease, lblVersion, lblCompileInfo, lblLabel3Value, lblSercviceSupport, lblServiceCall};
  for (int i = 0; i < 6; ++i) {
    captions[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(captions[i], i, 0);
    grid->addWidget(values[i], i, 1);
  }
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(6, 1);
  bbtnOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "OK(&O)", this);
  BindButton(bbtnOK, vcl::mrOk);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(bbtnOK);
  buttons->addSpacing(8);
  layout->addWidget(Image1);
  layout->addWidget(PageControl1, 1);
  layout->addLayout(buttons);
  if (parent) move(parent->geometry().center() - rect().center());
  InitGUILanguageResource();
  InitVersionInfo();
}

TAboutForm::~TAboutForm() {
  if (_AboutForm == this) _AboutForm = nullptr;
}

void TAboutForm::InitGUILanguageResource() {
  if (!HasLangLibrary()) return;
  setWindowTitle(LangText(1401));
  lblCompile->setText(LangText(1402));
  PageControl1->setTabText(0, LangText(1403));
  bbtnOK->setText(LangText(1406));
  Label1->setText(LangText(1407));
  Label2->setText(LangText(1408));
  Label3->setText(LangText(1409));
  Label4->setText(LangText(1410));
  Label5->setText(LangText(1411));
}

void TAboutForm::InitVersionInfo() {
  lblCompileInfo->setText(QString::fromUtf8(toolbelt::buildCompiler()));
  lblRelease->setText(QString::fromUtf8(toolbelt::buildDate()));
  lblVersion->setText(QString::fromUtf8(toolbelt::buildVersion()));
  lblLabel3Value->clear();
  lblSercviceSupport->clear();
  lblServiceCall->clear();
}
