// The C entry points of admin_gui: the form exports and the push hook. Each catches everything.
#include "platform/wirelink/tcp.h"
#include "plugins/admin/Userloginfrm.h"
#include "plugins/common/form_export.h"

extern "C" {

int CreateUserLoginForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, UserLoginForm);
}

// Pushes of module 1 carry nothing for this plug-in; the result (0) is not used.
int adminResponseMain(wirelink_server* /*server*/, wirelink_conn* /*connection*/, const unsigned char* /*packet*/,
                      int /*length*/, PluginContext* /*context*/) {
  return 0;
}

}  // extern "C"
