#include "server/common/serverini.h"

#include "platform/toolbelt/passwordstore.h"

namespace serverini {

std::string text(ini_t ini, const TextKey& key) { return ini_get_string_value(ini, key.section, key.key, key.def); }

int number(ini_t ini, const NumberKey& key) { return ini_get_int_value(ini, key.section, key.key, key.def); }

std::string password(ini_t ini, const PasswordKey& key) {
  return ini_get_password_value(ini, key.section, key.key, "");
}

std::string fileAuthPassword(ini_t ini) {
  return ini_get_password_value(ini, kFileAuthPassword.section, kFileAuthPassword.key, kFileAuthPassword.def);
}

int listenFamily(ini_t ini, const TextKey& key) { return text(ini, key) == "TCPIPv6" ? 2 : 1; }

}  // namespace serverini
