#include "server/console/serversettings.h"

#include "platform/toolbelt/passwordstore.h"

const char* const kLogLevelKeys[LogModuleCount] = {
    "MainModuleLevel", "CoreModuleLevel",      "AdminModuleLevel",     "InventoryModuleLevel",
    "ProvisionModuleLevel", "AlarmModuleLevel", "TelemetryModuleLevel", "CWMPDModuleLevel"};
const char* const kLogLevelNames[8] = {"EMERG", "ALERT", "CRIT", "ERR", "WARNING", "NOTICE", "INFO", "DEBUG"};

std::string ServerIniPath() { return "../conf/server.ini"; }
std::string SystemParamIniPath() { return "../conf/systemParam.ini"; }

int ListenFamilyOf(const std::string& text) { return text == "TCPIPv6" ? 2 : 1; }
const char* ListenFamilyText(int family) { return family == 1 ? "TCPIPv4" : "TCPIPv6"; }

namespace {

std::string str(ini_t ini, const char* section, const char* key, const char* def) {
  return ini_get_string_value(ini, section, key, def);
}

}  // namespace

bool ReadServerIni(const std::string& path, ServerSettings& s, int& languageId) {
  ini_t ini = ini_open(path.c_str());
  if (!ini) return false;
  s.LogDirName = str(ini, "LOG", "LogDirName", "log1");
  for (int i = 0; i < LogModuleCount; ++i) s.LogLevels[i] = ini_get_int_value(ini, "LOG", kLogLevelKeys[i], 7);
  languageId = ini_get_int_value(ini, "MAIN", "LanguageID", 1033);
  s.AutoStart = ini_get_int_value(ini, "MAIN", "AutoStart", 0);

  s.CoreListenAF = ListenFamilyOf(str(ini, "CORE", "ListenAF", "TCPIPv4"));
  s.CoreListenAddr = str(ini, "CORE", "ListenAddr", "0.0.0.0");
  s.CoreListenPort = ini_get_int_value(ini, "CORE", "ListenPort", 3030);
  s.CoreMaxConnection = ini_get_int_value(ini, "CORE", "MaxConnection", 100);
  s.CoreDefaultTimeout = ini_get_int_value(ini, "CORE", "DefaultTimeout", 5);
  s.UserPollTime = ini_get_int_value(ini, "CORE", "UserPollTime", 30);

  s.CwmpdListenAF = ListenFamilyOf(str(ini, "CWMPD", "ListenAF", "TCPIPv4"));
  s.CwmpdListenAddr = str(ini, "CWMPD", "ListenAddr", "0.0.0.0");
  s.CwmpdListenPort = ini_get_int_value(ini, "CWMPD", "ListenPort", 8090);
  s.CwmpdMaxConnection = ini_get_int_value(ini, "CWMPD", "MaxConnection", 100);
  s.CwmpdDefaultTimeout = ini_get_int_value(ini, "CWMPD", "DefaultTimeout", 30);
  s.ConnRequestAuthMode = str(ini, "CWMPD", "ConnRequestAuthMode", "None");
  s.ConnRequestUsername = str(ini, "CWMPD", "ConnRequestUsername", "xelt");
  s.ConnRequestPassword = ini_get_password_value(ini, "CWMPD", "ConnRequestPassword", kFactoryConnRequestPassword);
  s.IsHttps = ini_get_int_value(ini, "CWMPD", "IsHttps", 0);
  s.SSLMode = ini_get_int_value(ini, "CWMPD", "SSLMode", 2);
  s.SSLCertFileName = str(ini, "CWMPD", "SSLCertFileName", "");
  s.SSLCertPassword = ini_get_password_value(ini, "CWMPD", "SSLCertPassword", "");
  s.RegisterDir = str(ini, "CWMPD", "RegisterDir", "/acs");
  s.MaxEnvelopes = ini_get_int_value(ini, "CWMPD", "MaxEnvelopes", 1);

  s.DataBaseType = str(ini, "CORE", "DataBaseType", "MYSQL");
  s.CoreDataBaseConnPoolSize = ini_get_int_value(ini, "CORE", "DataBaseConnPoolSize", 20);
  s.CwmpdDataBaseConnPoolSize = ini_get_int_value(ini, "CWMPD", "DataBaseConnPoolSize", 20);
  s.DataBaseName = str(ini, "CORE", "DataBaseName", "xelt_db");
  s.DataBaseHost = str(ini, "CORE", "DataBaseHost", "127.0.0.1");
  s.DataBasePort = ini_get_int_value(ini, "CORE", "DataBasePort", 3539);
  s.DataBaseUser = str(ini, "CORE", "DataBaseUser", "root");
  s.DataBasePWD = ini_get_password_value(ini, "CORE", "DataBasePWD", kFactoryDatabasePassword);
  ini_close(ini);
  return true;
}

bool ReadFileSection(const std::string& path, ServerSettings& s) {
  ini_t ini = ini_open(path.c_str());
  if (!ini) return false;
  s.FileServerStatus = ini_get_int_value(ini, "FILE", "ServerStatus", 1);
  s.FileListenAF = str(ini, "FILE", "ListenAF", "TCPIPv4");
  s.FileServerIP = str(ini, "FILE", "ServerIP", "0.0.0.0");
  s.FileServerPort = ini_get_int_value(ini, "FILE", "ServerPort", 9090);
  s.FileMaxConnection = ini_get_int_value(ini, "FILE", "MaxConnection", 100);
  s.FileDefaultTimeout = ini_get_int_value(ini, "FILE", "DefaultTimeout", 5);
  s.FileAuthMode = ini_get_int_value(ini, "FILE", "AuthMode", 0);
  s.FileAuthUsername = str(ini, "FILE", "AuthUsername", "");
  s.FileAuthPassword = str(ini, "FILE", "AuthPassword", "");
  s.FileDir = str(ini, "FILE", "FileDir", "../httproot");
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
