#pragma once
// The settings the console holds: every key of ../conf/server.ini and the [FILE] section of
// ../conf/systemParam.ini, read when the main window is created, and the writers of the
// Configuration page, one per tab. Password keys are read and written in the stored form of
// toolbelt's password store; the console holds them plain ([FILE] AuthPassword stays stored).
#include <array>
#include <string>

#include "platform/toolbelt/ini.h"

// Log levels in the order of the [LOG] keys and of the Logging tab.
enum LogModule {
  LogMain, LogCore, LogAdmin, LogInventory, LogProvision, LogAlarm, LogTelemetry, LogCwmpd, LogModuleCount
};
extern const char* const kLogLevelKeys[LogModuleCount];
extern const char* const kLogLevelNames[8];

struct ServerSettings {
  // [MAIN] (LanguageID is the console's GLanguageID)
  int AutoStart = 0;
  // [LOG]
  std::string LogDirName;
  std::array<int, LogModuleCount> LogLevels{};
  // [CORE]; families: 1 IPv4, 2 IPv6
  int CoreListenAF = 0;
  std::string CoreListenAddr;
  int CoreListenPort = 0;
  int CoreMaxConnection = 0;
  int CoreDefaultTimeout = 0;
  int UserPollTime = 0;
  // [CWMPD]
  int CwmpdListenAF = 0;
  std::string CwmpdListenAddr;
  int CwmpdListenPort = 0;
  int CwmpdMaxConnection = 0;
  int CwmpdDefaultTimeout = 0;
  std::string ConnRequestAuthMode;
  std::string ConnRequestUsername;
  std::string ConnRequestPassword;  // plain
  int IsHttps = 0;
  int SSLMode = 0;
  std::string SSLCertFileName;
  std::string SSLCertPassword;  // plain
  std::string RegisterDir;
  int MaxEnvelopes = 0;
  // Database: held once, from [CORE]; written into [CORE] and [CWMPD]
  std::string DataBaseType;
  int CoreDataBaseConnPoolSize = 0;
  int CwmpdDataBaseConnPoolSize = 0;
  std::string DataBaseName;
  std::string DataBaseHost;
  int DataBasePort = 0;
  std::string DataBaseUser;
  std::string DataBasePWD;  // plain
  // systemParam.ini [FILE], held as read
  int FileServerStatus = 0;
  std::string FileListenAF;
  std::string FileServerIP;
  int FileServerPort = 0;
  int FileMaxConnection = 0;
  int FileDefaultTimeout = 0;
  int FileAuthMode = 0;
  std::string FileAuthUsername;
  std::string FileAuthPassword;  // stored form
  std::string FileDir;
};

// ../conf/server.ini and ../conf/systemParam.ini, relative to the working directory.
std::string ServerIniPath();
std::string SystemParamIniPath();

// Reads every key of server.ini into `s` and its [MAIN] LanguageID into `languageId`; false
// (nothing set) when the file cannot be opened.
bool ReadServerIni(const std::string& path, ServerSettings& s, int& languageId);
// Reads systemParam.ini [FILE]; false (nothing set) when the file cannot be opened.
bool ReadFileSection(const std::string& path, ServerSettings& s);

// The text of a listen family (1 IPv4, 2 IPv6) as server.ini holds it.
const char* ListenFamilyText(int family);

// Writers of the Configuration page's tabs into an open server.ini; false when a key could not
// be set (a password could not be protected, a value the file cannot carry).
bool WriteGeneral(ini_t ini, int languageId, int autoStart);
bool WriteMainComm(ini_t ini, const ServerSettings& s);
// The CPE credentials are written only when `withAuth`; with `withCert` the TLS keys, else
// SSLCertFileName and SSLCertPassword become empty texts.
bool WriteTr069(ini_t ini, const ServerSettings& s, bool withAuth, bool withCert);
bool WriteDatabase(ini_t ini, const ServerSettings& s);
bool WriteLogging(ini_t ini, const ServerSettings& s);
