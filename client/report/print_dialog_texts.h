#pragma once
// The texts of Qt's own print and print-preview dialogs in the client's language: while an object of
// this class lives, the application translates them from the language table (a text the table does
// not hold stays as Qt has it). Qt's translation files are not installed with the client, so without
// it a Chinese client printed with an English dialog.
#include <QTranslator>

class PrintDialogTexts : public QTranslator {
 public:
  PrintDialogTexts();
  ~PrintDialogTexts() override;
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                    int n = -1) const override;
};
