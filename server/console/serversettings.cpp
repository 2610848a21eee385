#include "server/console/serversettings.h"

#include "platform/toolbelt/passwordstore.h"
#include "server/common/serverini.h"

const char* const kLogLevelKeys[LogModuleCount] = {
    "MainModuleLevel", "CoreModuleLevel",      "AdminModuleLevel",     "InventoryModuleLevel",
    "ProvisionModuleLevel", "AlarmModuleLevel", "TelemetryModuleLevel", "CWMPDModuleLevel"};
const char* const kLogLevelNames[8] = {"EMERG", "ALERT", "CRIT", "ERR", "WARNING", "NOTICE", "INFO", "DEBUG"};

std::string ServerIniPath() { return "../conf/server.ini"; }
std::string SystemParamIniPath() { return "../conf/systemParam.ini"; }

const char* ListenFamilyText(int family) { return family == 1 ? "TCPIPv4" : "TCPIPv6"; }


bool ReadServerIni(const std::string& path, ServerSettings& s, int& languageId) {
  using namespace serverini;
  ini_t ini = ini_open(path.c_str());
  if (!ini) return false;
  s.LogDirName = text(ini, kLogDirName);
  for (int i = 0; i < LogModuleCount; ++i)
    s.LogLevels[i] = ini_get_int_value(ini, "LOG", kLogLevelKeys[i], kLogLevelDefault);
  languageId = number(ini, kLanguageId);
  s.AutoStart = number(ini, kAutoStart);

  s.CoreListenAF = listenFamily(ini, kCoreListenAF);
  s.CoreListenAddr = text(ini, kCoreListenAddr);
  s.CoreListenPort = number(ini, kCoreListenPort);
  s.CoreMaxConnection = number(ini, kCoreMaxConnection);
  s.CoreDefaultTimeout = number(ini, kCoreDefaultTimeout);
  s.UserPollTime = number(ini, kUserPollTime);

  s.CwmpdListenAF = listenFamily(ini, kCwmpdListenAF);
  s.CwmpdListenAddr = text(ini, kCwmpdListenAddr);
  s.CwmpdListenPort = number(ini, kCwmpdListenPort);
  s.CwmpdMaxConnection = number(ini, kCwmpdMaxConnection);
  s.CwmpdDefaultTimeout = number(ini, kCwmpdDefaultTimeout);
  s.ConnRequestAuthMode = text(ini, kConnRequestAuthMode);
  s.ConnRequestUsername = text(ini, kConnRequestUsername);
  s.ConnRequestPassword = password(ini, kConnRequestPassword);
  s.IsHttps = number(ini, kIsHttps);
  s.SSLMode = number(ini, kSslMode);
  s.SSLCertFileName = text(ini, kSslCertFileName);
  s.SSLCertPassword = password(ini, kSslCertPassword);
  s.RegisterDir = text(ini, kRegisterDir);
  s.MaxEnvelopes = number(ini, kMaxEnvelopes);

  s.DataBaseType = text(ini, kCoreDatabase.type);
  s.CoreDataBaseConnPoolSize = number(ini, kCoreDatabase.poolSize);
  s.CwmpdDataBaseConnPoolSize = number(ini, kCwmpdDatabase.poolSize);
  s.DataBaseName = text(ini, kCoreDatabase.name);
  s.DataBaseHost = text(ini, kCoreDatabase.host);
  s.DataBasePort = number(ini, kCoreDatabase.port);
  s.DataBaseUser = text(ini, kCoreDatabase.user);
  s.DataBasePWD = password(ini, kCoreDatabase.password);
  ini_close(ini);
  return true;
}

bool ReadFileSection(const std::string& path, ServerSettings& s) {
  ini_t ini = ini_open(path.c_str());
  if (!ini) return false;
  s.FileServerStatus = ini_get_int_value(ini, "FILE", "ServerStatus", 1);
  s.FileListenAF = serverini::text(ini, serverini::kFileListenAF);
  s.FileServerIP = serverini::text(ini, serverini::kFileServerIP);
  s.FileServerPort = serverini::number(ini, serverini::kFileServerPort);
  s.FileMaxConnection = serverini::number(ini, serverini::kFileMaxConnection);
  s.FileDefaultTimeout = serverini::number(ini, serverini::kFileDefaultTimeout);
  s.FileAuthMode = serverini::number(ini, serverini::kFileAuthMode);
  s.FileAuthUsername = serverini::text(ini, serverini::kFileAuthUsername);
  s.FileAuthPassword = serverini::text(ini, serverini::kFileAuthPassword);  // the stored form
  s.FileDir = serverini::text(ini, serverini::kFileDir);
  ini_close(ini);
  return true;
}

bool WriteGeneral(ini_t ini, int languageId, int autoStart) {
  return ini_set_int_value(ini, "MAIN", "LanguageID", languageId) &&
         ini_set_int_value(ini, "MAIN", "AutoStart", autoStart);
}

bool WriteMainComm(ini_t ini, const ServerSettings& s) {
  return ini_set_string_value(ini, "CORE", "ListenAF", ListenFamilyText(s.CoreListenAF)) &&
         ini_set_string_value(ini, "CORE", "ListenAddr", s.CoreListenAddr.c_str()) &&
         ini_set_int_value(ini, "CORE", "ListenPort", s.CoreListenPort) &&
         ini_set_int_value(ini, "CORE", "MaxConnection", s.CoreMaxConnection) &&
         ini_set_int_value(ini, "CORE", "DefaultTimeout", s.CoreDefaultTimeout) &&
         ini_set_int_value(ini, "CORE", "UserPollTime", s.UserPollTime);
}

bool WriteTr069(ini_t ini, const ServerSettings& s, bool withAuth, bool withCert) {
  bool ok = ini_set_string_value(ini, "CWMPD", "ListenAF", ListenFamilyText(s.CwmpdListenAF)) &&
            ini_set_string_value(ini, "CWMPD", "ListenAddr", s.CwmpdListenAddr.c_str()) &&
            ini_set_int_value(ini, "CWMPD", "ListenPort", s.CwmpdListenPort) &&
            ini_set_int_value(ini, "CWMPD", "MaxConnection", s.CwmpdMaxConnection) &&
            ini_set_int_value(ini, "CWMPD", "DefaultTimeout", s.CwmpdDefaultTimeout) &&
            ini_set_int_value(ini, "CWMPD", "MaxEnvelopes", s.MaxEnvelopes) &&
            ini_set_string_value(ini, "CWMPD", "RegisterDir", s.RegisterDir.c_str()) &&
            ini_set_string_value(ini, "CWMPD", "ConnRequestAuthMode", s.ConnRequestAuthMode.c_str());
  if (ok && withAuth)
    ok = ini_set_string_value(ini, "CWMPD", "ConnRequestUsername", s.ConnRequestUsername.c_str()) &&
         ini_set_password_value(ini, "CWMPD", "ConnRequestPassword", s.ConnRequestPassword.c_str());
  if (ok) ok = ini_set_int_value(ini, "CWMPD", "IsHttps", withCert ? 1 : 0);
  if (ok && withCert)
    ok = ini_set_int_value(ini, "CWMPD", "SSLMode", s.SSLMode) &&
         ini_set_string_value(ini, "CWMPD", "SSLCertFileName", s.SSLCertFileName.c_str()) &&
         ini_set_password_value(ini, "CWMPD", "SSLCertPassword", s.SSLCertPassword.c_str());
  else if (ok)
    ok = ini_set_string_value(ini, "CWMPD", "SSLCertFileName", "") &&
         ini_set_string_value(ini, "CWMPD", "SSLCertPassword", "");
  return ok;
}

bool WriteDatabase(ini_t ini, const ServerSettings& s) {
  for (const char* section : {"CORE", "CWMPD"}) {
    if (!ini_set_string_value(ini, section, "DataBaseType", s.DataBaseType.c_str()) ||
        !ini_set_string_value(ini, section, "DataBaseHost", s.DataBaseHost.c_str()) ||
        !ini_set_int_value(ini, section, "DataBasePort", s.DataBasePort) ||
        !ini_set_string_value(ini, section, "DataBaseName", s.DataBaseName.c_str()) ||
        !ini_set_string_value(ini, section, "DataBaseUser", s.DataBaseUser.c_str()) ||
        !ini_set_password_value(ini, section, "DataBasePWD", s.DataBasePWD.c_str()))
      return false;
  }
  return ini_set_int_value(ini, "CORE", "DataBaseConnPoolSize", s.CoreDataBaseConnPoolSize) &&
         ini_set_int_value(ini, "CWMPD", "DataBaseConnPoolSize", s.CwmpdDataBaseConnPoolSize);
}

bool WriteLogging(ini_t ini, const ServerSettings& s) {
  if (!ini_set_string_value(ini, "LOG", "LogDirName", s.LogDirName.c_str())) return false;
  for (int i = 0; i < LogModuleCount; ++i)
    if (!ini_set_int_value(ini, "LOG", kLogLevelKeys[i], s.LogLevels[i])) return false;
  return true;
}
