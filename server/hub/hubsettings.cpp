#include "server/hub/hubsettings.h"

#include <algorithm>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/common/logfolder.h"
#include "server/common/serverini.h"

bool readHubSettings(const std::string& serverIniPath, const std::string& installRoot, HubSettings& s) {
  ini_t ini = ini_open(serverIniPath.c_str());
  if (!ini) return false;

  using namespace serverini;
  std::string logDir = logFolderName(text(ini, kLogDirName), kLogDirName.def);
  set_logfile_path((installRoot + "/" + logDir).c_str());
  struct LevelKey {
    const char* key;
    const char* tag;
  };
  for (const LevelKey& level : {LevelKey{"CoreModuleLevel", "CORE"}, LevelKey{"AdminModuleLevel", "ADMIN"},
                                LevelKey{"InventoryModuleLevel", "INVENTORY"},
                                LevelKey{"ProvisionModuleLevel", "PROVISION"}, LevelKey{"AlarmModuleLevel", "ALARM"},
                                LevelKey{"TelemetryModuleLevel", "TELEMETRY"}})
    set_log_level(level.tag, ini_get_int_value(ini, "LOG", level.key, kLogLevelDefault));

  // Exactly "TCPIPv6" (letter case included) means IPv6.
  s.listenFamily = listenFamily(ini, kCoreListenAF);
  s.listenAddr = text(ini, kCoreListenAddr);
  s.listenPort = number(ini, kCoreListenPort);
  s.maxConnection = number(ini, kCoreMaxConnection);
  s.defaultTimeout = number(ini, kCoreDefaultTimeout);
  if (s.defaultTimeout <= 0) s.defaultTimeout = kCoreDefaultTimeout.def;
  // One address (a single machine, or a peer that opens connections and sends nothing) gets a share,
  // so the others can still log in.
  int share = ini_get_int_value(ini, "CORE", "MaxConnectionPerAddress", 0);
  if (share <= 0) share = std::max(s.maxConnection / 4, 1);
  s.maxConnectionPerAddress = s.maxConnection > 0 ? std::min(share, s.maxConnection) : share;
  s.userPollTime = number(ini, kUserPollTime);
  readDatabase(ini, kCoreDatabase, s);
  ini_close(ini);
  return true;
}
