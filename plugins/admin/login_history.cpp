#include "plugins/admin/login_history.h"

#include <cstdlib>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/profile.h"

namespace qarv::admin {

namespace {

std::string section(const char* word, int n) { return word + std::to_string(n); }

// A key of the file read as the profile functions read it, into a buffer of `size` bytes.
std::string profileText(const std::string& path, const std::string& sect, const char* key, unsigned size) {
  std::vector<char> buf(size, '\0');
  GetPrivateProfileStringA(sect.c_str(), key, "", buf.data(), size, path.c_str());
  return buf.data();
}

struct Ini {
  ini_t h;
  explicit Ini(const std::string& path) : h(ini_open(path.c_str())) {}
  ~Ini() {
    if (h) ini_close(h);
  }
};

}  // namespace

bool loadLoginHistory(const std::string& path, LoginHistory& history) {
  Ini ini(path);
  if (!ini.h) return false;
  const int names = ini_get_int_value(ini.h, "LoginAmount", "Count", 1);
  for (int n = 1; n <= names; ++n)
    history.loginNames.push_back(ini_get_string_value(ini.h, section("LoginName", n).c_str(), "Name", "admin"));
  const int servers = ini_get_int_value(ini.h, "SrvAmount", "Count", 1);
  for (int n = 1; n <= servers; ++n)
    history.serverNames.push_back(ini_get_string_value(ini.h, section("Server", n).c_str(), "Name", "127.0.0.1"));
  history.loginNameIndex = ini_get_int_value(ini.h, "LoginNameID", "ID", 1) - 1;
  history.serverIndex = ini_get_int_value(ini.h, "ServerID", "ID", 1) - 1;
  return true;
}

bool saveLoginHistory(const std::string& path, const std::string& loginName, int serverNumber) {
  Ini ini(path);
  if (!ini.h) return false;
  ini_set_int_value(ini.h, "ServerID", "ID", serverNumber);
  int count = ini_get_int_value(ini.h, "LoginAmount", "Count", 1);
  int index = 0;
  for (int n = 1; n <= count && index == 0; ++n)
    if (loginName == ini_get_string_value(ini.h, section("LoginName", n).c_str(), "Name", "admin")) index = n;
  if (index == 0) {
    if (count < kMaxLoginNames) {
      index = ++count;
      ini_set_int_value(ini.h, "LoginAmount", "Count", count);
    } else {
      index = 1;  // the oldest place is reused
    }
  }
  ini_set_string_value(ini.h, section("LoginName", index).c_str(), "Name", loginName.c_str());
  ini_set_int_value(ini.h, "LoginNameID", "ID", index);
  return ini_save(ini.h) == 1;
}

ServerAddress readServerAddress(const std::string& path, int n) {
  ServerAddress a;
  a.host = profileText(path, section("Server", n), "IP", 50);
  // Leading blanks and a sign are taken; reading stops at the first character that is no digit.
  a.port = std::atoi(profileText(path, section("Server", n), "Port", 10).c_str());
  return a;
}

std::string readServerName(const std::string& path, int n) { return profileText(path, section("Server", n), "Name", 50); }

}  // namespace qarv::admin
