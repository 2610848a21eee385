/*
 * Draws the admin plug-in's forms and message boxes into picture files, one language per run.
 * RenderAdminScreens starts the form export, saves the login form itself, and then hands over to
 * the settings screens, the operator screens and the boxes. Texts are loaded while drawing, so the
 * language library must already match `chinese`, which here chooses only the file names.
 */
#include "plugins/admin/admin_screens.h"

#include <QMessageBox>
#include <QPixmap>

#include "plugins/host/langtext.h"
#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "plugins/admin/Userloginfrm.h"
#include "plugins/admin/operator_screens.h"
#include "plugins/admin/settings_screens.h"
#include "plugins/common/form_export.h"

namespace qarv::admin {

namespace {

// The questions and messages of the forms that say who and what a change concerns, drawn as vcl
// shows them (the screens run shows no box of its own).
void RenderAdminBoxes(const std::string& outDir, bool chinese) {
  // Fills a text's %s with a sample name. Text 35015 takes a number instead, so its entry calls
  // LoadLangFormat directly with the sample code 9.
  auto lang = [](unsigned id) { return QString::fromStdString(LoadLangString(id)); };
  auto format = [](unsigned id, const char* value) { return QString::fromStdString(LoadLangFormat(id, "%s", value)); };
  const unsigned question = vcl::MB_YESNO | vcl::MB_ICONINFORMATION;
  const struct {
    const char* name;
    QString text;
    QString caption;
    unsigned type;
  } boxes[] = {
      {"box_delete_logged_in_operator", format(36018, "field.ops"), lang(36015), question},
      {"box_operator_rights_saved", lang(9) + "\n" + lang(36307), lang(1), vcl::MB_OK},
      {"box_kick_operator", format(36614, "field.ops"), lang(1), question},
      {"box_cpe_user_remove_unused", lang(37034), lang(1), question},
      {"box_cpe_user_remove_last_unused", lang(37033), lang(1), question},
      {"box_login_database_failed", lang(35014), lang(6), vcl::MB_OK | vcl::MB_ICONERROR},
      {"box_login_unknown_result", QString::fromStdString(LoadLangFormat(35015, "%d", 9)), lang(6),
       vcl::MB_OK | vcl::MB_ICONERROR},
      {"box_login_no_answer", lang(35016), lang(6), vcl::MB_OK | vcl::MB_ICONERROR},
  };
  for (const auto& b : boxes) {
    // A new box for each entry, so no buttons or icon carry over from the one before; it is built
    // and saved but never executed, so nothing waits for an answer.
    QMessageBox box;
    vcl::BuildMessageBox(box, b.text, b.caption, b.type);
    SaveFormPicture(box, outDir, b.name, chinese);
  }
}

}  // namespace

void RenderAdminScreens(const std::string& outDir, PluginContext& context, bool chinese) {
  // Comes before the first form is constructed; keep it ahead of any screen added here.
  qarv::plugin::BeginFormExport(GetLangLibrary(), nullptr);
  const std::string suffix = chinese ? "_zh.png" : "_en.png";
  TUserLoginForm login(nullptr, &context);
  // The form gets the context's address, so the context has to outlive it; the form itself ends
  // with this function.
  login.edtPassword->setText("example-pw");
  login.show();
  login.grab().save(QString::fromStdString(outDir + "/login" + suffix));
  RenderAdminSettingsScreens(outDir, context, chinese);
  RenderOperatorScreens(outDir, chinese);
  RenderAdminBoxes(outDir, chinese);
}

}  // namespace qarv::admin
