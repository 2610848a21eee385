// The C entry points of admin_gui: the form exports and the push hook. Each catches everything.
#include "platform/wirelink/tcp.h"
#include "plugins/admin/Cpeauthenticateduserfrm.h"
#include "plugins/admin/Mailserverconfigfrm.h"
#include "plugins/admin/Modifypasswordfrm.h"
#include "plugins/admin/Onlineoperatorfrm.h"
#include "plugins/admin/Operatorfrm.h"
#include "plugins/admin/Operatorgroupfrm.h"
#include "plugins/admin/Operationlogfrm.h"
#include "plugins/admin/Sysparameterfrm.h"
#include "plugins/admin/Userloginfrm.h"
#include "plugins/common/form_export.h"

namespace qarv::admin {

extern "C" {
#pragma GCC visibility push(default)

int CreateUserLoginForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, UserLoginForm);
}

int CreateOnlineOperatorForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, OnlineOperatorForm);
}

int CreateModifyPasswordForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, ModifyPasswordForm);
}

int CreateOperationLogForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, OperationLogForm);
}

// 1 also when the form was cancelled after a save succeeded (the provisioning plug-in asks).
int CreateSysParameterForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, SysParameterForm);
}

int CreateCPEAuthenticatedUserForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, CPEAuthenticatedUserForm);
}

int CreateMailServerConfigForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, MailServerConfigForm);
}

int CreateSMSCenterConfigForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, SMSCenterConfigForm);
}

int CreateOperatorForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, OperatorForm);
}

int CreateOperatorGroupForm(void* languageModule, void* application, void* context) {
  return qarv::plugin::RunFormExport(languageModule, application, context, OperatorGroupForm);
}

// Pushes of module 1 carry nothing for this plug-in; the result (0) is not used.
int adminResponseMain(wirelink_server* /*server*/, wirelink_conn* /*connection*/, const unsigned char* /*packet*/,
                      int /*length*/, PluginContext* /*context*/) {
  return 0;
}

#pragma GCC visibility pop
}  // extern "C"

}  // namespace qarv::admin
