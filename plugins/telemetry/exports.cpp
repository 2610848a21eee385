// The C entry points of telemetry_gui: the monitor list's form export and the push hook. Each
// catches everything.
#include "platform/wirelink/tcp.h"
#include "plugins/common/form_export.h"
#include "plugins/telemetry/Monitorinforfrm.h"

namespace qarv::telemetry {

extern "C" {
#pragma GCC visibility push(default)

int CreateMonitorInforForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, MonitorInforForm);
}

// The telemetry module pushes nothing; the result (0) is not used.
int telemetryResponseMain(wirelink_server* /*server*/, wirelink_conn* /*connection*/, const unsigned char* /*packet*/,
                          int /*length*/, PluginContext* /*context*/) {
  return 0;
}

#pragma GCC visibility pop
}  // extern "C"

}  // namespace qarv::telemetry
