#pragma once
// The keys of conf/server.ini that the server programs read, each with its one default, so that a key
// missing from a hand-edited file means the same to the console, the hub, cpegate, the file depot and
// adminsetup. Password keys default to no password: the shipped file holds the factory values and
// set-up replaces the database's; no password of server.ini is built into a program.
//
//   ini_t ini = ini_open(path);
//   int port = serverini::number(ini, serverini::kCoreListenPort);
#include <string>

#include "platform/toolbelt/ini.h"

namespace serverini {

struct TextKey {
  const char* section;
  const char* key;
  const char* def;
};
struct NumberKey {
  const char* section;
  const char* key;
  int def;
};
struct PasswordKey {
  const char* section;
  const char* key;
};

// [MAIN]
inline constexpr NumberKey kLanguageId{"MAIN", "LanguageID", 1033};
inline constexpr NumberKey kAutoStart{"MAIN", "AutoStart", 0};
// [LOG]: the folder's default differs by program (the console's and the hub's "log1", cpegate's and
// the file depot's "log"); levels 0..7.
inline constexpr TextKey kLogDirName{"LOG", "LogDirName", "log1"};
inline constexpr TextKey kEndpointLogDirName{"LOG", "LogDirName", "log"};
inline constexpr int kLogLevelDefault = 7;
// [CORE]
inline constexpr TextKey kCoreListenAF{"CORE", "ListenAF", "TCPIPv4"};
inline constexpr TextKey kCoreListenAddr{"CORE", "ListenAddr", "0.0.0.0"};
inline constexpr NumberKey kCoreListenPort{"CORE", "ListenPort", 3030};
inline constexpr NumberKey kCoreMaxConnection{"CORE", "MaxConnection", 100};
inline constexpr NumberKey kCoreDefaultTimeout{"CORE", "DefaultTimeout", 5};
inline constexpr NumberKey kUserPollTime{"CORE", "UserPollTime", 30};
// [CWMPD]
inline constexpr TextKey kCwmpdListenAF{"CWMPD", "ListenAF", "TCPIPv4"};
inline constexpr TextKey kCwmpdListenAddr{"CWMPD", "ListenAddr", "0.0.0.0"};
inline constexpr NumberKey kCwmpdListenPort{"CWMPD", "ListenPort", 8090};
inline constexpr NumberKey kCwmpdMaxConnection{"CWMPD", "MaxConnection", 100};
inline constexpr NumberKey kCwmpdDefaultTimeout{"CWMPD", "DefaultTimeout", 30};
inline constexpr TextKey kConnRequestAuthMode{"CWMPD", "ConnRequestAuthMode", "None"};
inline constexpr TextKey kConnRequestUsername{"CWMPD", "ConnRequestUsername", "xelt"};
inline constexpr PasswordKey kConnRequestPassword{"CWMPD", "ConnRequestPassword"};
inline constexpr NumberKey kIsHttps{"CWMPD", "IsHttps", 0};
inline constexpr NumberKey kSslMode{"CWMPD", "SSLMode", 2};
inline constexpr TextKey kSslCertFileName{"CWMPD", "SSLCertFileName", ""};
inline constexpr PasswordKey kSslCertPassword{"CWMPD", "SSLCertPassword"};
inline constexpr TextKey kRegisterDir{"CWMPD", "RegisterDir", "/acs"};
inline constexpr NumberKey kMaxEnvelopes{"CWMPD", "MaxEnvelopes", 1};

// conf/systemParam.ini [FILE]: the file depot's own settings, which cpegate reads too to give CPEs the
// depot's address and pair. A missing AuthUsername/AuthPassword is the depot's factory pair (the values
// the shipped file holds; the console warns while that password is in use), so the depot checks and
// cpegate hands out the same pair.
inline constexpr TextKey kFileListenAF{"FILE", "ListenAF", "TCPIPv4"};
inline constexpr TextKey kFileServerIP{"FILE", "ServerIP", "0.0.0.0"};
inline constexpr NumberKey kFileServerPort{"FILE", "ServerPort", 9090};
inline constexpr NumberKey kFileMaxConnection{"FILE", "MaxConnection", 100};
inline constexpr NumberKey kFileDefaultTimeout{"FILE", "DefaultTimeout", 5};
inline constexpr NumberKey kFileAuthMode{"FILE", "AuthMode", 0};
inline constexpr TextKey kFileAuthUsername{"FILE", "AuthUsername", "admin"};
inline constexpr TextKey kFileAuthPassword{"FILE", "AuthPassword", "Qk5wYg=="};  // the stored form
inline constexpr TextKey kFileDir{"FILE", "FileDir", "../httproot"};

// The database keys, alike in [CORE] (hub, console, adminsetup) and [CWMPD] (cpegate).
struct DatabaseKeys {
  TextKey type;
  NumberKey poolSize;
  TextKey name;
  TextKey host;
  NumberKey port;
  TextKey user;
  PasswordKey password;
};
constexpr DatabaseKeys databaseKeys(const char* section) {
  return {{section, "DataBaseType", "MYSQL"},  {section, "DataBaseConnPoolSize", 20},
          {section, "DataBaseName", "xelt_db"}, {section, "DataBaseHost", "127.0.0.1"},
          {section, "DataBasePort", 3539},      {section, "DataBaseUser", "root"},
          {section, "DataBasePWD"}};
}
inline constexpr DatabaseKeys kCoreDatabase = databaseKeys("CORE");
inline constexpr DatabaseKeys kCwmpdDatabase = databaseKeys("CWMPD");

std::string text(ini_t ini, const TextKey& key);
int number(ini_t ini, const NumberKey& key);
// The plain password of a key in the stored password form (empty when missing).
std::string password(ini_t ini, const PasswordKey& key);
// The plain password of [FILE] AuthPassword, the factory one when the key is missing.
std::string fileAuthPassword(ini_t ini);
// A listen family: exactly "TCPIPv6" (letter case included) is IPv6 (2), any other text IPv4 (1).
int listenFamily(ini_t ini, const TextKey& key);

// A section's database keys into a server's settings (its dataBaseType .. dataBasePassword and poolSize).
template <class Settings>
void readDatabase(ini_t ini, const DatabaseKeys& keys, Settings& s) {
  s.dataBaseType = text(ini, keys.type);
  s.poolSize = number(ini, keys.poolSize);
  s.dataBaseName = text(ini, keys.name);
  s.dataBaseHost = text(ini, keys.host);
  s.dataBasePort = number(ini, keys.port);
  s.dataBaseUser = text(ini, keys.user);
  s.dataBasePassword = password(ini, keys.password);
}

}  // namespace serverini
