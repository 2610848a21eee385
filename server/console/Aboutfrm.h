/*
 * Declares a modal dialog whose labels, tab page and OK button are public pointers, open to code
 * outside the class.
 */
#pragma once
// The About dialog: the picture, the release, version and build of the console.
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "platform/vcl/modalresult.h"

class TAboutForm : public vcl::ModalForm {
 public:
  explicit TAboutForm(QWidget* parent = nullptr);
  ~TAboutForm() override;
  // Its captions are set apart from the version values, which InitVersionInfo handles.
  void InitGUILanguageResource();
  void InitVersionInfo();

  QLabel* Image1;
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* lblCompile;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* lblRelease;
  QLabel* lblVersion;
  QLabel* lblCompileInfo;
  QLabel* lblLabel3Value;
  QLabel* lblSercviceSupport;
  QLabel* lblServiceCall;
  QPushButton* bbtnOK;
};
