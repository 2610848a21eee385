#pragma once
// The small window of a server program that the console starts hidden: Run and Stop of the
// service and a status bar that shows why a start failed. The program's form derives from it and
// starts its service; Close (or FormClose) stops a running service.
#include <QMainWindow>

class QPushButton;
class QStatusBar;

class ServiceWindow : public QMainWindow {
 public:
  virtual void btnRunClick() = 0;
  virtual void btnStopClick() = 0;
  // Stops a running service (the window closes, or the process is asked to end).
  void FormClose();

  QPushButton* btnRun = nullptr;
  QPushButton* btnStop = nullptr;
  QStatusBar* StatusBar1 = nullptr;

 protected:
  // A fixed-size window centred on the screen; Stop starts disabled.
  ServiceWindow(const QString& title, int width, int height, const QString& runText, const QString& stopText,
                QWidget* parent);

  // Enables the button that makes sense next.
  void showRunning(bool running);
  void closeEvent(QCloseEvent* event) override;
};
