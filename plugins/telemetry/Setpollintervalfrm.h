#pragma once
// Sets one new poll interval on every monitor chosen in the list, one request per monitor.
// Easy to get wrong: a refusal stops at that monitor and the dialog stays open; the later
// monitors are not sent.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <vector>

#include "plugins/host/plugin_context.h"
#include "platform/vcl/modalresult.h"
#include "plugins/telemetry/telemetry_records.h"

namespace qarv::telemetry {

class TSetPollIntervalForm : public vcl::ModalForm {
 public:
  TSetPollIntervalForm(QWidget* owner, const std::vector<DataStatDevice>* monitors, PluginContext* context);

  QLabel* lblPollInterval;
  QLineEdit* edtPollInterval;
  QLabel* lblTimePrompt;
  QPushButton* bbtnOk;
  QPushButton* bbtnCancel;

  void bbtnOkClick();

 private:
  PluginContext* context_;
  std::vector<DataStatDevice> monitors_;
};

extern TSetPollIntervalForm* SetPollIntervalForm;

}  // namespace qarv::telemetry
