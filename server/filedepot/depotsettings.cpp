#include "server/filedepot/depotsettings.h"

#include <cerrno>
#include <cstdlib>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/passwordstore.h"

namespace filedepot {
namespace {

constexpr const char* kTag = "FILEDEPOT";

std::uint64_t parseSize(const char* text) {
  if (!text) return kDefaultMaxUploadSize;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return kDefaultMaxUploadSize;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  if (errno || !end || *end || v == 0) return kDefaultMaxUploadSize;
  return v;
}

ini_t openSettings(const std::string& path) {
  ini_t ini = ini_open(path.c_str());
  if (ini && ini_error(ini)) {
    ini_close(ini);
    return nullptr;
  }
  return ini;
}

}  // namespace

std::string factoryPassword() { return toolbelt::passwordFromStored(kFactoryAuthPassword); }

bool readDepotSettings(const std::string& path, DepotSettings* s) {
  ini_t ini = openSettings(path);
  if (!ini) return false;
  DepotSettings r = *s;
  r.family = serverini::listenFamily(ini, serverini::kFileListenAF);
  r.listenAddress = "0.0.0.0";
  r.port = serverini::number(ini, serverini::kFileServerPort);
  r.maxConnections = serverini::number(ini, serverini::kFileMaxConnection);
  r.timeoutSeconds = serverini::number(ini, serverini::kFileDefaultTimeout);
  r.authMode = serverini::number(ini, serverini::kFileAuthMode);
  r.credentialsRead = r.authMode != kAuthNone;
  if (r.credentialsRead) {
    r.user = serverini::text(ini, serverini::kFileAuthUsername);
    r.password = serverini::fileAuthPassword(ini);
  }
  r.fileDir = serverini::text(ini, serverini::kFileDir);
  r.maxUploadSize = parseSize(ini_get_string_value(ini, kSection, "MaxUploadSize", ""));
  r.httpLimits = qarv::http::readHttpLimits(ini, kSection, DepotSettings{}.httpLimits);
  ini_close(ini);
  *s = std::move(r);
  return true;
}

bool writeDepotSettings(const std::string& path, const DepotSettingsToWrite& w) {
  ini_t ini = openSettings(path);
  if (!ini) return false;
  bool ok = ini_set_string_value(ini, kSection, "ListenAF", w.ipv6 ? "TCPIPv6" : "TCPIPv4") == 1;
  if (w.portValid) ok = ok && ini_set_int_value(ini, kSection, "ServerPort", w.port) == 1;
  ok = ok && ini_set_int_value(ini, kSection, "AuthMode", w.authMode) == 1;
  if (ok && w.authMode != kAuthNone) {
    ok = ini_set_string_value(ini, kSection, "AuthUsername", w.user.c_str()) == 1;
    if (ok && ini_set_password_value(ini, kSection, "AuthPassword", w.password.c_str()) != 1) {
      qarv_log(3, 7, kTag, "the transfer password cannot be stored (at most %d characters); settings not saved",
               PASSWORD_STORE_MAX_PLAIN);
      ok = false;
    }
  }
  ok = ok && ini_set_string_value(ini, kSection, "FileDir", w.fileDir.c_str()) == 1;
  ok = ok && ini_save(ini) == 1;
  ini_close(ini);
  return ok;
}

}  // namespace filedepot
