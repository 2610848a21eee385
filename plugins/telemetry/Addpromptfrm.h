#pragma once
// The question whether an existing monitor is overwritten: Yes, Yes To All, No, Cancel.
#include <QLabel>
#include <QPushButton>

#include "platform/vcl/modalresult.h"

namespace qarv::telemetry {

constexpr int mrYesToAll = 10;

class TAddPromptForm : public vcl::ModalForm {
 public:
  explicit TAddPromptForm(QWidget* owner);

  QLabel* lblPrompt;
  QPushButton* btnYes;
  QPushButton* btnYesToAll;
  QPushButton* btnNo;
  QPushButton* btnCancel;
};

}  // namespace qarv::telemetry
