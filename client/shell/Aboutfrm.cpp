#include "client/shell/Aboutfrm.h"

#include <QPixmap>

#include "plugins/host/langtext.h"
#include "platform/toolbelt/build_info.h"

TAboutForm* AboutForm = nullptr;

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TAboutForm::TAboutForm(QWidget* owner, bool chinese) : vcl::ModalForm(owner) {
  setObjectName("AboutForm");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(418, 404);
  Image1 = new QLabel(this);
  Image1->setGeometry(0, 0, 418, 112);
  Image1->setScaledContents(true);
  picturePath_ = chinese ? "../images/login_chs.bmp" : "../images/login_enu.bmp";
  QPixmap picture(qs(picturePath_));
  pictureLoaded_ = !picture.isNull();
  Image1->setPixmap(picture);

  PageControl1 = new QTabWidget(this);
  PageControl1->setGeometry(8, 120, 402, 236);
  TabSheet1 = new QWidget;
  PageControl1->addTab(TabSheet1, "System info");
  auto row = [this](int y, const char* caption, QLabel*& label, QLabel*& value) {
    label = new QLabel(caption, TabSheet1);
    label->setGeometry(12, y - 14, 120, 20);
    value = new QLabel(TabSheet1);
    value->setGeometry(136, y - 14, 256, 20);
  };
  row(30, "Release Date:", Label1, lblRelease);
  row(56, "Version Number:", Label2, lblVersion);
  row(82, "Compile:", lblCompile, lblCompileInfo);
  row(109, "Copyright:", Label3, lblCopyright);
  row(135, "Service Support:", Label4, lblSercviceSupport);
  row(162, "Service Call:", Label5, lblServiceCall);
  lblCopyright->setWordWrap(true);
  bbtnOK = new QPushButton("OK(&O)", this);
  bbtnOK->setObjectName("bbtnOK");
  bbtnOK->setGeometry(328, 366, 82, 28);
  bbtnOK->setDefault(true);
  BindButton(bbtnOK, vcl::mrOk);
  applyLanguageTexts();
  fillVersionInfo();
}

void TAboutForm::applyLanguageTexts() {
  if (!LangLibraryLoaded()) return;
  setWindowTitle(qs(LoadLangString(31051)));
  PageControl1->setTabText(0, qs(LoadLangString(31053)));
  Label1->setText(qs(LoadLangString(31057)));
  Label2->setText(qs(LoadLangString(31058)));
  lblCompile->setText(qs(LoadLangString(31052)));
  Label3->setText(qs(LoadLangString(31059)));
  Label4->setText(qs(LoadLangString(31060)));
  Label5->setText(qs(LoadLangString(31061)));
  bbtnOK->setText(qs(LoadLangString(31056)));
}

void TAboutForm::fillVersionInfo() {
  lblCompileInfo->setText(QString::fromUtf8(toolbelt::buildCompiler()));
  lblRelease->setText(QString::fromUtf8(toolbelt::buildDate()));
  lblVersion->setText(QString::fromUtf8(toolbelt::buildVersion()));
  lblCopyright->clear();
  lblSercviceSupport->clear();
  lblServiceCall->clear();
}
