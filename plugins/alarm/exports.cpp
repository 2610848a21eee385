// The C entry points of alarm_gui: five form exports and the push hook. The forms take no client
// context and no language texts.
#include "platform/wirelink/tcp.h"
#include "plugins/alarm/alarm_forms.h"
#include "plugins/common/form_export.h"

namespace qarv::alarm {

extern "C" {
#pragma GCC visibility push(default)

int CreateRealTimeAlertForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, RealTimeAlertForm);
}

int CreateCurrentAlertForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, CurrentAlertForm);
}

int CreateAllAlertForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, AllAlertForm);
}

int CreateAlertDefinitionForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, AlertDefinitionForm);
}

int CreateAlertNotificationForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, AlertNotificationForm);
}

// Alarm pushes carry nothing this plug-in shows; the result (0) is not used.
int alarmResponseMain(wirelink_server* /*server*/, wirelink_conn* /*connection*/, const unsigned char* /*packet*/,
                      int /*length*/, PluginContext* /*context*/) {
  return 0;
}

#pragma GCC visibility pop
}  // extern "C"

}  // namespace qarv::alarm
