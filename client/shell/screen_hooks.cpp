#include "client/shell/screen_hooks.h"

#include "platform/serverlist_gui/serverlist_screens.h"
#include "plugins/admin/admin_screens.h"
#include "plugins/inventory/inventory_screens.h"

void renderPluginScreens(const std::string& outDir, PluginContext& context, bool chinese) {
  RenderAdminScreens(outDir, context, chinese);
  RenderServerListScreens(outDir, chinese);
  RenderInventoryScreens(outDir, context, chinese);
}
