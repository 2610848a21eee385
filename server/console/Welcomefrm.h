#pragma once
// The Home page: a title bar and the welcome text.
#include <QLabel>
#include <QTextEdit>
#include <QWidget>

class TWelcomeForm : public QWidget {
 public:
  explicit TWelcomeForm(QWidget* parent = nullptr);
  ~TWelcomeForm() override;
  void InitGUILanguageResource();

  QLabel* Panel1;
  QTextEdit* RichEdit1;
};
