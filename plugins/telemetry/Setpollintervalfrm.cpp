/*
 * Checks the typed interval, then sends it for the chosen monitors one after another. The
 * constructor copies the monitor list and builds the controls, and the OK handler does the rest.
 * The dialog closes with mrOk only after the whole list went through; a rejected input or a
 * refused request leaves it open with a warning.
 */
#include "plugins/telemetry/Setpollintervalfrm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>

#include "plugins/host/langtext.h"
#include "platform/vcl/messagebox.h"
#include "plugins/common/form_export.h"
#include "plugins/common/form_text.h"
#include "plugins/common/blocking_call.h"
#include "plugins/telemetry/telemetry_requests.h"
#include "plugins/telemetry/value_text.h"

namespace qarv::telemetry {

TSetPollIntervalForm* SetPollIntervalForm = nullptr;

namespace {
constexpr int kMinInterval = 10;
QString text(int id) { return qarv::plugin::LangText(static_cast<unsigned>(id)); }
}  // namespace

TSetPollIntervalForm::TSetPollIntervalForm(QWidget* owner, const std::vector<DataStatDevice>* monitors,
                                           PluginContext* context)
    : vcl::ModalForm(owner), context_(context) {
  // A null list leaves monitors_ empty. The copy is what the OK handler writes the new interval
  // into, so the caller's records keep their old value.
  if (monitors) monitors_ = *monitors;
  setWindowTitle("Set Poll Interval");
  lblPollInterval = new QLabel("Poll Interval");
  edtPollInterval = new QLineEdit;
  edtPollInterval->setMaxLength(6);
  // Digits only and at most six of them keep the number at 999999 or below, well inside an int.
  // The pattern also accepts an empty field, which is why the OK handler tests for that itself.
  edtPollInterval->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edtPollInterval));
  lblTimePrompt = new QLabel("* (The minimum time is 30 seconds)");
  lblTimePrompt->setStyleSheet("color: red");
  bbtnOk = new QPushButton("OK");
  bbtnOk->setDefault(true);
  bbtnCancel = new QPushButton("Cancel");
  // Controls go by their names (as the test driver finds them).
  setObjectName("SetPollIntervalForm");
  lblPollInterval->setObjectName("lblPollInterval");
  edtPollInterval->setObjectName("edtPollInterval");
  lblTimePrompt->setObjectName("lblTimePrompt");
  bbtnOk->setObjectName("bbtnOk");
  bbtnCancel->setObjectName("bbtnCancel");
  if (qarv::plugin::LanguageModule()) {
    setWindowTitle(text(55033));
    lblPollInterval->setText(text(55026));
    lblTimePrompt->setText(text(55028));
    bbtnOk->setText(text(55125));
    bbtnCancel->setText(text(55126));
  }
  auto* grid = new QGridLayout(this);
  grid->addWidget(lblPollInterval, 0, 0);
  grid->addWidget(edtPollInterval, 0, 1);
  grid->addWidget(lblTimePrompt, 1, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(bbtnOk);
  buttons->addWidget(bbtnCancel);
  grid->addLayout(buttons, 2, 0, 1, 2);
  setMinimumWidth(338);
  BindButton(bbtnCancel, vcl::mrCancel);
  // OK is not bound to a modal result as Cancel is: the handler must be able to keep the dialog
  // open.
  connect(bbtnOk, &QPushButton::clicked, this, [this] { bbtnOkClick(); });
}

void TSetPollIntervalForm::bbtnOkClick() {
  const std::string typed = edtPollInterval->text().toStdString();
  auto warn = [this](int id) { vcl::MessageBox(this, text(id), text(1), vcl::MB_OK | vcl::MB_ICONWARNING); };
  if (typed.empty()) return warn(55132);
  const int interval = telemetry::leadingInt(typed);
  if (interval < kMinInterval) return warn(55134);
  const std::string host = context_->hubHost, login = context_->loginName;
  const int port = context_->hubPort;
  for (DataStatDevice& m : monitors_) {
    // The request takes its interval from the record, so this must be set before the call.
    m.pollInterval = interval;
    const int result =
        qarv::plugin::CallOffGuiThread([&] { return modifyDataStatDevicePollIntervalRequest(host, port, login, m); });
    // Monitors before the refused one keep the new interval, nothing is rolled back. With three
    // monitors and the second refused, the first is changed and the third untouched; another OK
    // starts again from the first.
    if (result != 1) return warn(55035);
  }
  vcl::MessageBox(this, text(55034), text(1), vcl::MB_OK | vcl::MB_ICONINFORMATION);
  SetModalResult(vcl::mrOk);
}

}  // namespace qarv::telemetry
