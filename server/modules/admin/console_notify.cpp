#include "server/modules/admin/console_notify.h"

#include <memory>
#include <string>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/log.h"
#include "platform/win32/langtext.h"
#include "platform/win32/winmsg.h"
#include "server/modules/admin/admin.h"
#include "server/modules/admin/frame.h"

namespace admin {

namespace {

constexpr unsigned kFileSettingsMessage = 1224;
constexpr unsigned kSendTimeoutMs = 3000;
// The console's caption when it has no language library.
constexpr const char* kDefaultConsoleCaption = "XELT Server";

std::string consoleCaption() {
  int languageId = 1033;
  std::string path = confFolder() + "/server.ini";
  if (ini_t ini = ini_open(path.c_str())) {
    languageId = ini_get_int_value(ini, "MAIN", "LanguageID", 1033);
    ini_close(ini);
  }
  qarv::win32::LanguageLibrary language(qarv::win32::TextDomain::Server);
  if (language.load(languageId) != 0) return kDefaultConsoleCaption;
  std::string caption = language.text(502);
  return caption.empty() ? kDefaultConsoleCaption : caption;
}

}  // namespace

bool notifyConsoleFileSettings() {
  qarv::win32::HWND console = qarv::win32::FindWindowA("TMainForm", consoleCaption().c_str());
  qarv::win32::LRESULT result = 0;
  bool sent = console && qarv::win32::SendMessageTimeoutA(console, kFileSettingsMessage, 0, 0, kSendTimeoutMs, &result);
  if (!sent) qarv_log(3, 7, kLogTag, "SetSystemParam: the server console was not told of the new file settings.");
  return sent;
}

}  // namespace admin
