#include "client/shell/screen_hooks.h"

#include "platform/serverlist_gui/serverlist_screens.h"
#include "plugins/admin/admin_screens.h"
#include "plugins/inventory/inventory_screens.h"
#ifdef QARV_HAVE_PROVISION_GUI
#include "plugins/provision/provision_screens.h"
#endif

void renderPluginScreens(const std::string& outDir, PluginContext& context, bool chinese) {
  RenderAdminScreens(outDir, context, chinese);
  RenderServerListScreens(outDir, chinese);
  RenderInventoryScreens(outDir, context, chinese);
#ifdef QARV_HAVE_PROVISION_GUI
  RenderProvisionScreens(outDir, context, chinese);
#endif
}
