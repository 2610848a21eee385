/*
 * Runs the renderers of the plug-ins and client modules one after another into one output folder.
 */
#include "client/shell/screen_hooks.h"

#include "platform/serverlist_gui/serverlist_screens.h"
#include "plugins/admin/admin_screens.h"
#include "plugins/alarm/alarm_screens.h"
#include "plugins/inventory/inventory_screens.h"
#include "client/devices/device_screens.h"
#include "plugins/provision/provision_screens.h"
#include "client/report/report_screens.h"
#include "plugins/telemetry/telemetry_screens.h"

// client_screens calls this once per language into the same folder, with the language library
// matching `chinese` already loaded.
void renderPluginScreens(const std::string& outDir, PluginContext& context, bool chinese) {
  qarv::admin::RenderAdminScreens(outDir, context, chinese);
  qarv::serverlist::RenderServerListScreens(outDir, chinese);
  qarv::inventory::RenderInventoryScreens(outDir, context, chinese);
  qarv::provision::RenderProvisionScreens(outDir, context, chinese);
  qarv::telemetry::RenderTelemetryScreens(outDir, context, chinese);
  RenderReportScreens(outDir, context, chinese);
  RenderDeviceScreens(outDir, context, chinese);
  // Like the server list, the alarm forms are drawn without the context.
  qarv::alarm::RenderAlarmScreens(outDir, chinese);
}
