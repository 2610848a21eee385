#include "client/shell/screen_hooks.h"

#if __has_include("plugins/admin/admin_screens.h")
#include "plugins/admin/admin_screens.h"
#define QARV_HAVE_ADMIN_SCREENS 1
#endif
#if __has_include("platform/serverlist_gui/serverlist_screens.h")
#include "platform/serverlist_gui/serverlist_screens.h"
#define QARV_HAVE_SERVERLIST_SCREENS 1
#endif

void renderPluginScreens(const std::string& outDir, PluginContext& context, bool chinese) {
#ifdef QARV_HAVE_ADMIN_SCREENS
  RenderAdminScreens(outDir, context, chinese);
#endif
#ifdef QARV_HAVE_SERVERLIST_SCREENS
  RenderServerListScreens(outDir, chinese);
#endif
  (void)outDir;
  (void)context;
  (void)chinese;
}
