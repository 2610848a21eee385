#include "server/filedepot/Httpfilefrm.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/toolbelt/log.h"
#include "server/common/processshell.h"
#include "server/filedepot/depothandlers.h"
#include "server/filedepot/depotserver.h"
#include "server/filedepot/partial_uploads.h"
#include "server/filedepot/factorypassword.h"

namespace {
constexpr const char* kTag = "FILEDEPOT";
constexpr int kStartFailedText = 5;
}  // namespace

TfiledepotForm::TfiledepotForm(QWidget* parent, std::string settingsPath)
    : QWidget(parent), settingsPath_(std::move(settingsPath)) {
  buildControls();
  installationRoot_ = installationRoot();
  filedepot::setDepotAccess({});
  readSettings();
  bool ok = btnStartClick();
  reportStartResult(kStartFailedText, ok ? 1 : 0);
}

TfiledepotForm::~TfiledepotForm() {
  FormDestroy();
  if (serving_) filedepot::stopDepotServer();
}

void TfiledepotForm::buildControls() {
  setWindowTitle("Http File Server");
  setFixedSize(617, 475);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  grpSettings = new QGroupBox("Settings", this);
  rbIPv4 = new QRadioButton("IPv4", grpSettings);
  rbIPv6 = new QRadioButton("IPv6", grpSettings);
  rbIPv4->setChecked(true);
  edtListenAddress = new QLineEdit("0.0.0.0", grpSettings);
  edtListenAddress->setMaxLength(64);
  edtListenPort = new QLineEdit("9090", grpSettings);
  edtListenPort->setMaxLength(5);
  cbAuthMode = new QComboBox(grpSettings);
  cbAuthMode->addItems({"None", "Basic", "MD5"});
  cbAuthMode->setCurrentIndex(0);
  edtUser = new QLineEdit("admin", grpSettings);
  edtUser->setMaxLength(16);
  edtPassword = new QLineEdit(QString::fromStdString(filedepot::factoryPassword()), grpSettings);
  edtPassword->setMaxLength(16);
  edtPassword->setEchoMode(QLineEdit::Password);
  edtFileDir = new QLineEdit(grpSettings);
  edtFileDir->setReadOnly(true);
  btnFileDir = new QPushButton("...", grpSettings);
  btnFileDir->setFixedWidth(30);

  auto* grid = new QGridLayout(grpSettings);
  auto* family = new QHBoxLayout;
  family->addWidget(rbIPv4);
  family->addWidget(rbIPv6);
  family->addStretch();
  grid->addLayout(family, 0, 0, 1, 4);
  grid->addWidget(new QLabel("Listen Address", grpSettings), 1, 0);
  grid->addWidget(edtListenAddress, 1, 1);
  grid->addWidget(new QLabel("Listen Port", grpSettings), 1, 2);
  grid->addWidget(edtListenPort, 1, 3);
  grid->addWidget(cbAuthMode, 2, 0);
  grid->addWidget(new QLabel("User", grpSettings), 2, 1);
  grid->addWidget(edtUser, 2, 2);
  grid->addWidget(new QLabel("Password", grpSettings), 3, 1);
  grid->addWidget(edtPassword, 3, 2);
  grid->addWidget(new QLabel("File Dir", grpSettings), 4, 0);
  auto* dir = new QHBoxLayout;
  dir->addWidget(edtFileDir);
  dir->addWidget(btnFileDir);
  grid->addLayout(dir, 4, 1, 1, 3);

  btnStart = new QPushButton("Start", this);
  btnStop = new QPushButton("Stop", this);
  btnStop->setEnabled(false);
  btnHelp = new QPushButton("Help", this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnStart);
  buttons->addWidget(btnStop);
  buttons->addWidget(btnHelp);

  memLog = new QPlainTextEdit(this);
  memLog->setReadOnly(true);
  lvInfo = new QTreeWidget(this);
  lvInfo->setRootIsDecorated(false);
  lvInfo->setHeaderLabels({"IP Address", "File", "Status", "Speed", "Time Left", "Progress"});
  const int widths[] = {120, 140, 80, 80, 100, 60};
  for (int i = 0; i < 6; ++i) lvInfo->header()->resizeSection(i, widths[i]);
  StatusBar1 = new QStatusBar(this);
  const int panelWidths[] = {100, 100, 300};
  for (int i = 0; i < 3; ++i) {
    statusPanels_[i] = new QLabel(StatusBar1);
    statusPanels_[i]->setFixedWidth(panelWidths[i]);
    StatusBar1->addWidget(statusPanels_[i]);
  }

  auto* top = new QVBoxLayout(this);
  top->addWidget(grpSettings);
  top->addLayout(buttons);
  top->addWidget(memLog, 1);
  top->addWidget(lvInfo, 1);
  top->addWidget(StatusBar1);

  connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
  connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
  connect(btnFileDir, &QPushButton::clicked, this, [this] { btnFileDirClick(); });
  connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
  // Only a choice of the operator changes the credentials, not the reader setting the index.
  connect(cbAuthMode, &QComboBox::activated, this, [this](int index) { cbAuthModeChange(index); });
  showState();
}

void TfiledepotForm::setCredentialBoxes(bool enabled) {
  for (QLineEdit* box : {edtUser, edtPassword}) {
    box->setEnabled(enabled);
    QPalette p = box->palette();
    p.setColor(QPalette::Base, enabled ? palette().color(QPalette::Base) : palette().color(QPalette::Button));
    box->setPalette(p);
  }
}

void TfiledepotForm::readSettings() {
  settings_.user.clear();
  settings_.password.clear();
  settings_.fileDir.clear();
  if (!filedepot::readDepotSettings(settingsPath_, &settings_)) {
    setCredentialBoxes(cbAuthMode->currentIndex() != 0);
    return;
  }
  if (settings_.family == 2) rbIPv6->setChecked(true);
  edtListenAddress->setText(QString::fromStdString(settings_.listenAddress));
  edtListenPort->setText(QString::number(settings_.port));
  cbAuthMode->setCurrentIndex(settings_.authMode >= 0 && settings_.authMode <= 2 ? settings_.authMode : -1);
  if (settings_.authMode != filedepot::kAuthNone) {
    setCredentialBoxes(true);
    edtUser->setText(QString::fromStdString(settings_.user));
    edtPassword->setText(QString::fromStdString(settings_.password));
    filedepot::setDepotCredentials(settings_.user, settings_.password);
  } else {
    setCredentialBoxes(false);
  }
  edtFileDir->setText(QString::fromStdString(settings_.fileDir));
}

void TfiledepotForm::prompt(const QString& text, bool error, QWidget* focus) {
  memLog->appendPlainText(text);
  qarv_log(error ? 3 : 4, 7, kTag, "%s", text.toUtf8().constData());
  if (focus) focus->setFocus();
  if (QGuiApplication::platformName() == "offscreen") return;
  if (error)
    QMessageBox::critical(this, "Prompt", text, QMessageBox::Ok);
  else
    QMessageBox::information(this, "Prompt", text, QMessageBox::Ok);
}

bool TfiledepotForm::btnStartClick() {
  settings_.family = rbIPv4->isChecked() ? 1 : 2;
  QString address = edtListenAddress->text().trimmed();
  if (address.isEmpty()) {
    prompt("Listen Address not is empty!", false, edtListenAddress);
    return false;
  }
  settings_.listenAddress = address.toStdString();
  QString portText = edtListenPort->text().trimmed();
  if (portText.isEmpty()) {
    prompt("Listen Port not is empty!", false, edtListenPort);
    return false;
  }
  bool number = false;
  int port = portText.toInt(&number);
  if (!number) {
    prompt("Listen Port Format Error!", false, edtListenPort);
    return false;
  }
  settings_.port = port;
  settings_.authMode = cbAuthMode->currentIndex();
  if (settings_.authMode != filedepot::kAuthNone) {
    if (edtUser->text().trimmed().isEmpty()) {
      prompt("User not is empty!", false, edtUser);
      return false;
    }
    if (edtPassword->text().trimmed().isEmpty()) {
      prompt("Password not is empty!", false, edtPassword);
      return false;
    }
  }
  QString fileDir = edtFileDir->text().trimmed();
  if (fileDir.isEmpty()) {
    prompt("FileDir not is empty!", false, edtFileDir);
    return false;
  }
  settings_.fileDir = fileDir.toStdString();
  filedepot::DepotAccess access = filedepot::depotAccess();
  access.fileDir = settings_.fileDir;
  filedepot::setDepotAccess(std::move(access));

  filedepot::DepotServerSettings s;
  s.family = settings_.family;
  s.listenAddress = settings_.listenAddress;
  s.port = settings_.port;
  s.maxConnections = settings_.maxConnections;
  s.timeoutSeconds = settings_.timeoutSeconds;
  s.authMode = settings_.authMode;
  s.maxUploadSize = settings_.maxUploadSize;
  s.limits = settings_.httpLimits;
  // Partial files of uploads that a depot ended midway left behind would fill the folder for good.
  if (const int partial = filedepot::removePartialUploads(settings_.fileDir))
    qarv_log(5, 7, kTag, "removed %d partial upload file(s) left by an earlier run", partial);
  if (herror_t err = filedepot::startDepotServer(s)) {
    QString text = QString::fromUtf8(herror_message(err));
    herror_release(err);
    prompt(text, true);
    return false;
  }
  serving_ = true;
  memLog->appendPlainText(QString("Serving %1 on port %2").arg(fileDir).arg(static_cast<uint16_t>(s.port)));
  if (settings_.authMode != filedepot::kAuthNone && filedepot::isFactoryPassword(edtPassword->text().toStdString())) {
    memLog->appendPlainText(QString("Warning: ") + filedepot::kFactoryPasswordWarning);
    qarv_log(4, 7, kTag, "%s", filedepot::kFactoryPasswordWarning);
  }
  showState();
  return true;
}

void TfiledepotForm::btnStopClick() {
  if (serving_) filedepot::stopDepotServer();
  serving_ = false;
  memLog->appendPlainText("Stopped");
  showState();
}

void TfiledepotForm::cbAuthModeChange(int index) {
  settings_.authMode = index;
  if (index == filedepot::kAuthNone) {
    setCredentialBoxes(false);
    return;
  }
  setCredentialBoxes(true);
  filedepot::setDepotCredentials(edtUser->text().toStdString(), edtPassword->text().toStdString());
}

void TfiledepotForm::btnFileDirClick() {
  QString dir = QFileDialog::getExistingDirectory(this, "Select Dir", QString::fromStdString(installationRoot_));
  if (!dir.isEmpty()) edtFileDir->setText(dir);
}

void TfiledepotForm::btnHelpClick() {}

void TfiledepotForm::FormDestroy() {
  filedepot::DepotSettingsToWrite w;
  w.ipv6 = !rbIPv4->isChecked();
  w.port = edtListenPort->text().trimmed().toInt(&w.portValid);
  w.authMode = cbAuthMode->currentIndex();
  w.user = edtUser->text().toStdString();
  w.password = edtPassword->text().toStdString();
  w.fileDir = edtFileDir->text().toStdString();
  settings_.listenAddress = edtListenAddress->text().toStdString();
  if (w.authMode != filedepot::kAuthNone) filedepot::setDepotCredentials(w.user, w.password);
  if (!filedepot::writeDepotSettings(settingsPath_, w))
    qarv_log(3, 7, kTag, "the settings could not be written to \"%s\"", settingsPath_.c_str());
}

void TfiledepotForm::showState() {
  btnStart->setEnabled(!serving_);
  btnStop->setEnabled(serving_);
  if (statusPanels_[0]) statusPanels_[0]->setText(serving_ ? "Running" : "Stopped");
}
