#include "server/common/servicewindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

ServiceWindow::ServiceWindow(const QString& title, int width, int height, const QString& runText,
                             const QString& stopText, QWidget* parent)
    : QMainWindow(parent) {
  setWindowTitle(title);
  setFixedSize(width, height);
  auto* central = new QWidget(this);
  auto* row = new QHBoxLayout(central);
  btnRun = new QPushButton(runText, central);
  btnStop = new QPushButton(stopText, central);
  btnStop->setEnabled(false);
  row->addStretch();
  row->addWidget(btnRun);
  row->addWidget(btnStop);
  row->addStretch();
  setCentralWidget(central);
  StatusBar1 = new QStatusBar(this);
  setStatusBar(StatusBar1);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // Through lambdas, so that the clicks reach the derived form's handlers.
  connect(btnRun, &QPushButton::clicked, this, [this] { btnRunClick(); });
  connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
}

void ServiceWindow::FormClose() {
  if (btnStop && btnStop->isEnabled()) btnStopClick();
}

void ServiceWindow::showRunning(bool running) {
  btnRun->setEnabled(!running);
  btnStop->setEnabled(running);
}

void ServiceWindow::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}
