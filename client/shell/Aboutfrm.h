#pragma once
// The client's About box: release date, version and build time under the picture of the
// language in force.
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <string>

#include "platform/vcl/modalresult.h"

class TAboutForm : public vcl::ModalForm {
 public:
  // `chinese`: the language flag of the main window, which picks the picture.
  TAboutForm(QWidget* owner, bool chinese);

  // False when the picture could not be read (the box does not open); `pictureFailed` names it.
  bool pictureLoaded() const { return pictureLoaded_; }
  const std::string& picturePath() const { return picturePath_; }

  void applyLanguageTexts();
  void fillVersionInfo();

  QLabel* Image1 = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* lblCompile = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* lblRelease = nullptr;
  QLabel* lblVersion = nullptr;
  QLabel* lblCompileInfo = nullptr;
  QLabel* lblCopyright = nullptr;
  QLabel* lblSercviceSupport = nullptr;
  QLabel* lblServiceCall = nullptr;
  QPushButton* bbtnOK = nullptr;

 private:
  bool pictureLoaded_ = false;
  std::string picturePath_;
};

// The About box while it is open, else null.
extern TAboutForm* AboutForm;
