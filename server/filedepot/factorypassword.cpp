#include "server/filedepot/factorypassword.h"

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/filedepot/depotsettings.h"  // kFactoryAuthPassword

namespace filedepot {

bool isFactoryPassword(const std::string& plain) {
  return plain == toolbelt::passwordFromStored(kFactoryAuthPassword);
}

bool usesFactoryPassword(const std::string& path) {
  ini_t ini = ini_open(path.c_str());
  if (!ini) return false;
  bool factory = false;
  if (!ini_error(ini) && ini_get_int_value(ini, "FILE", "AuthMode", 0) != 0) {
    const char* stored = ini_get_password_value(ini, "FILE", "AuthPassword", kFactoryAuthPassword);
    factory = stored && isFactoryPassword(stored);
  }
  ini_close(ini);
  return factory;
}

}  // namespace filedepot
