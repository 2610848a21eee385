#pragma once
// Main window of the file depot: its settings, the HTTP server's start and stop, and the settings
// written back when the window is closed by hand.
#include <QWidget>
#include <string>

#include "server/filedepot/depotsettings.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTreeWidget;

class TfiledepotForm : public QWidget {
 public:
  // Reads the settings from settingsPath, starts serving and reports the result to the console.
  explicit TfiledepotForm(QWidget* parent = nullptr, std::string settingsPath = filedepot::kSystemParamFile);
  // Stops serving and writes the settings back (FormDestroy).
  ~TfiledepotForm() override;

  bool serving() const { return serving_; }

  QGroupBox* grpSettings;
  QRadioButton* rbIPv4;
  QRadioButton* rbIPv6;
  QLineEdit* edtListenAddress;
  QLineEdit* edtListenPort;
  QComboBox* cbAuthMode;
  QLineEdit* edtUser;
  QLineEdit* edtPassword;
  QLineEdit* edtFileDir;
  QPushButton* btnFileDir;
  QPushButton* btnStart;
  QPushButton* btnStop;
  QPushButton* btnHelp;
  QPlainTextEdit* memLog;
  QTreeWidget* lvInfo;
  QStatusBar* StatusBar1;

  // Returns whether the server runs afterwards.
  bool btnStartClick();
  void btnStopClick();
  void cbAuthModeChange(int index);
  void btnFileDirClick();
  void btnHelpClick();
  void FormDestroy();

 private:
  void buildControls();
  void readSettings();
  void setCredentialBoxes(bool enabled);
  // A message box of caption "Prompt"; also written to the log memo. Without a screen (offscreen
  // platform) nobody could close a box, so only the memo and the program log get it.
  void prompt(const QString& text, bool error, QWidget* focus = nullptr);
  void showState();

  std::string settingsPath_;
  std::string installationRoot_;
  filedepot::DepotSettings settings_;
  QLabel* statusPanels_[3] = {};
  bool serving_ = false;
};
