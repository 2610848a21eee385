#include "plugins/admin/admin_screens.h"

#include <QPixmap>

#include "plugins/host/langtext.h"
#include "plugins/admin/Userloginfrm.h"
#include "plugins/admin/operator_screens.h"
#include "plugins/admin/settings_screens.h"
#include "plugins/common/form_export.h"

namespace qarv::admin {

void RenderAdminScreens(const std::string& outDir, PluginContext& context, bool chinese) {
  qarv::plugin::BeginFormExport(GetLangLibrary(), nullptr);
  const std::string suffix = chinese ? "_zh.png" : "_en.png";
  TUserLoginForm login(nullptr, &context);
  login.edtPassword->setText("example-pw");
  login.show();
  login.grab().save(QString::fromStdString(outDir + "/login" + suffix));
  RenderAdminSettingsScreens(outDir, context, chinese);
  RenderOperatorScreens(outDir, chinese);
}

}  // namespace qarv::admin
