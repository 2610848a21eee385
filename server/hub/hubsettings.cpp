#include "server/hub/hubsettings.h"

#include <algorithm>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/common/logfolder.h"

bool readHubSettings(const std::string& serverIniPath, const std::string& installRoot, HubSettings& s) {
  ini_t ini = ini_open(serverIniPath.c_str());
  if (!ini) return false;

  std::string logDir =
      logFolderName(ini_get_string_value(ini, "LOG", "LogDirName", kDefaultLogDirName), kDefaultLogDirName);
  set_logfile_path((installRoot + "/" + logDir).c_str());
  struct LevelKey {
    const char* key;
    const char* tag;
  };
  for (const LevelKey& level : {LevelKey{"CoreModuleLevel", "CORE"}, LevelKey{"AdminModuleLevel", "ADMIN"},
                                LevelKey{"InventoryModuleLevel", "INVENTORY"},
                                LevelKey{"ProvisionModuleLevel", "PROVISION"}, LevelKey{"AlarmModuleLevel", "ALARM"},
                                LevelKey{"TelemetryModuleLevel", "TELEMETRY"}})
    set_log_level(level.tag, ini_get_int_value(ini, "LOG", level.key, 7));

  // Exactly "TCPIPv6" (letter case included) means IPv6.
  s.listenFamily = std::string(ini_get_string_value(ini, "CORE", "ListenAF", "TCPIPv4")) == "TCPIPv6" ? 2 : 1;
  s.listenAddr = ini_get_string_value(ini, "CORE", "ListenAddr", "0.0.0.0");
  s.listenPort = ini_get_int_value(ini, "CORE", "ListenPort", 3030);
  s.maxConnection = ini_get_int_value(ini, "CORE", "MaxConnection", 100);
  s.defaultTimeout = ini_get_int_value(ini, "CORE", "DefaultTimeout", kDefaultHubTimeout);
  if (s.defaultTimeout <= 0) s.defaultTimeout = kDefaultHubTimeout;
  // One address (a single machine, or a peer that opens connections and sends nothing) gets a share,
  // so the others can still log in.
  int share = ini_get_int_value(ini, "CORE", "MaxConnectionPerAddress", 0);
  if (share <= 0) share = std::max(s.maxConnection / 4, 1);
  s.maxConnectionPerAddress = s.maxConnection > 0 ? std::min(share, s.maxConnection) : share;
  s.userPollTime = ini_get_int_value(ini, "CORE", "UserPollTime", 30);
  s.dataBaseType = ini_get_string_value(ini, "CORE", "DataBaseType", "MYSQL");
  s.poolSize = ini_get_int_value(ini, "CORE", "DataBaseConnPoolSize", 20);
  s.dataBaseName = ini_get_string_value(ini, "CORE", "DataBaseName", "xelt_db");
  s.dataBaseHost = ini_get_string_value(ini, "CORE", "DataBaseHost", "127.0.0.1");
  s.dataBasePort = ini_get_int_value(ini, "CORE", "DataBasePort", 3539);
  s.dataBaseUser = ini_get_string_value(ini, "CORE", "DataBaseUser", "root");
  s.dataBasePassword = ini_get_password_value(ini, "CORE", "DataBasePWD", kFactoryDataBasePassword);
  ini_close(ini);
  return true;
}
