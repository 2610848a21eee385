#include "platform/serverlist_gui/server_list.h"

#include <fstream>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/profile.h"

namespace qarv::serverlist {

namespace {

std::string section(int n) { return "Server" + std::to_string(n); }

struct Ini {
  ini_t h;
  explicit Ini(const std::string& path) : h(ini_open(path.c_str())) {}
  ~Ini() {
    if (h) ini_close(h);
  }
};

// The defaults are those of the login form, so both count and name the servers alike.
int storedCount(ini_t h) { return ini_get_int_value(h, "SrvAmount", "Count", 1); }

bool writeEntry(ini_t h, int n, const ServerEntry& e) {
  const std::string s = section(n);
  return ini_set_string_value(h, s.c_str(), "Name", e.name.c_str()) &&
         ini_set_string_value(h, s.c_str(), "IP", e.ip.c_str()) &&
         ini_set_string_value(h, s.c_str(), "Port", e.port.c_str());
}

ServerEntry readEntry(ini_t h, int n) {
  const std::string s = section(n);
  return {ini_get_string_value(h, s.c_str(), "Name", "127.0.0.1"), ini_get_string_value(h, s.c_str(), "IP", ""),
          ini_get_string_value(h, s.c_str(), "Port", "")};
}

}  // namespace

std::vector<ServerEntry> loadServerList(const std::string& path) {
  std::vector<ServerEntry> list;
  Ini ini(path);
  if (!ini.h) return list;
  const int count = storedCount(ini.h);
  for (int n = 1; n <= count; ++n) list.push_back(readEntry(ini.h, n));
  return list;
}

int addServer(const std::string& path, const ServerEntry& entry) {
  const bool existed = static_cast<bool>(std::ifstream(path));
  if (!existed) std::ofstream(path, std::ios::app);  // a first server starts the file
  Ini ini(path);
  if (!ini.h) return 0;
  const int n = (existed ? storedCount(ini.h) : 0) + 1;
  if (!writeEntry(ini.h, n, entry) || !ini_set_int_value(ini.h, "SrvAmount", "Count", n) || ini_save(ini.h) != 1)
    return 0;
  return n;
}

bool modifyServer(const std::string& path, int n, const ServerEntry& entry) {
  Ini ini(path);
  if (!ini.h || n < 1 || n > storedCount(ini.h)) return false;
  return writeEntry(ini.h, n, entry) && ini_save(ini.h) == 1;
}

bool deleteServer(const std::string& path, int n) {
  int count = 0;
  {
    Ini ini(path);
    if (!ini.h) return false;
    count = storedCount(ini.h);
    if (n < 1 || n > count) return false;
    for (int k = n; k < count; ++k)
      if (!writeEntry(ini.h, k, readEntry(ini.h, k + 1))) return false;
    if (!ini_set_int_value(ini.h, "SrvAmount", "Count", count - 1) || ini_save(ini.h) != 1) return false;
  }
  // The last section is now a copy of the one before it.
  return WritePrivateProfileStringA(section(count).c_str(), nullptr, nullptr, path.c_str()) != 0;
}

}  // namespace qarv::serverlist
