#pragma once
// The hub's settings: [CORE] of server.ini, and the logging of [LOG], which the reader applies.
#include <string>

// Every key's default comes from server/common/serverini.h, the one table of every program.

// Empty and zero until read: a hub whose server.ini cannot be opened still tries to run with these.
struct HubSettings {
  int listenFamily = 0;  // 1 IPv4, 2 IPv6
  std::string listenAddr;
  int listenPort = 0;
  int maxConnection = 0;
  int defaultTimeout = 0;  // seconds a connection may wait with no whole packet before it is closed
  int maxConnectionPerAddress = 0;  // connections one peer address may hold at once
  int userPollTime = 0;    // seconds between session purges
  std::string dataBaseType;  // read; plays no part in the hub
  int poolSize = 0;
  std::string dataBaseName;
  std::string dataBaseHost;
  int dataBasePort = 0;
  std::string dataBaseUser;
  std::string dataBasePassword;  // plain
};

// Reads `serverIniPath` into `settings` and applies [LOG]: the log folder
// <installRoot>/<LogDirName> and the levels of the tags CORE, ADMIN, INVENTORY, PROVISION, ALARM and
// TELEMETRY. DefaultTimeout not above 0 gives its default (5 s). MaxConnectionPerAddress missing or not
// above 0 gives a quarter of MaxConnection (at least 1), and never more than MaxConnection. A LogDirName that is not a plain folder name (empty, "..", with "/") gives "log1".
// False, with nothing read or applied, when the file cannot be opened.
bool readHubSettings(const std::string& serverIniPath, const std::string& installRoot, HubSettings& settings);
