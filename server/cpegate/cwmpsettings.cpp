#include "server/cpegate/cwmpsettings.h"

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/common/logfolder.h"

namespace {

constexpr const char* kDefaultLogDirName = "log";

std::string text(ini_t ini, const char* section, const char* key, const char* def) {
  return ini_get_string_value(ini, section, key, def);
}

// A stored password is no password when it is protected and does not decrypt.
bool readable(const std::string& stored) {
  if (!toolbelt::isProtectedStored(stored)) return true;
  std::string plain;
  const bool read = toolbelt::readPasswordFromStoredOrClear(stored, plain);
  explicit_bzero(plain.data(), plain.size());
  return read;
}

}  // namespace

bool read_server_settings(const std::string& path, const std::string& installRoot, CwmpSettings& s) {
  ini_t ini = ini_open(path.c_str());
  if (!ini) return false;
  std::string logDir = logFolderName(text(ini, "LOG", "LogDirName", kDefaultLogDirName), kDefaultLogDirName);
  set_logfile_path((installRoot + "/" + logDir).c_str());
  set_log_level("CWMPD", ini_get_int_value(ini, "LOG", "CWMPDModuleLevel", 7));

  s.listenFamily = text(ini, "CWMPD", "ListenAF", "TCPIPv4") == "TCPIPv6" ? 2 : 1;
  s.listenAddr = text(ini, "CWMPD", "ListenAddr", "0.0.0.0");
  s.listenPort = ini_get_int_value(ini, "CWMPD", "ListenPort", 8090);
  s.maxConnection = ini_get_int_value(ini, "CWMPD", "MaxConnection", 100);
  s.defaultTimeout = ini_get_int_value(ini, "CWMPD", "DefaultTimeout", 30);
  s.authMode = text(ini, "CWMPD", "ConnRequestAuthMode", "None");
  s.cpeUser = text(ini, "CWMPD", "ConnRequestUsername", "xelt");
  s.cpePassword = ini_get_password_value(ini, "CWMPD", "ConnRequestPassword", "");
  s.cpePairReadable = readable(text(ini, "CWMPD", "ConnRequestPassword", ""));
  if (!s.cpePairReadable)
    qarv_log(3, 7, "CWMPD", "[CWMPD] ConnRequestPassword cannot be read (protected under another key): the"
             " configured CPE pair proves no CPE until it is entered again");
  s.isHttps = ini_get_int_value(ini, "CWMPD", "IsHttps", 0);
  s.sslMode = ini_get_int_value(ini, "CWMPD", "SSLMode", 2);
  s.sslCertFile = text(ini, "CWMPD", "SSLCertFileName", "");
  s.sslCertPassword = ini_get_password_value(ini, "CWMPD", "SSLCertPassword", "");
  s.registerDir = text(ini, "CWMPD", "RegisterDir", "/acs");
  s.maxEnvelopes = ini_get_int_value(ini, "CWMPD", "MaxEnvelopes", 1);
  s.dataBaseType = text(ini, "CWMPD", "DataBaseType", "MYSQL1");
  s.poolSize = ini_get_int_value(ini, "CWMPD", "DataBaseConnPoolSize", 20);
  s.dataBaseName = text(ini, "CWMPD", "DataBaseName", "xelt_db");
  s.dataBaseHost = text(ini, "CWMPD", "DataBaseHost", "127.0.0.1");
  s.dataBasePort = ini_get_int_value(ini, "CWMPD", "DataBasePort", 3539);
  s.dataBaseUser = text(ini, "CWMPD", "DataBaseUser", "root");
  s.dataBasePassword = ini_get_password_value(ini, "CWMPD", "DataBasePWD", "");
  s.acsUrl = text(ini, "CWMPD", "AcsURL", "");
  s.newDevicesPerMinute = ini_get_int_value(ini, "CWMPD", "NewDevicesPerMinute", kDefaultNewDevicesPerMinute);
  const int answer = ini_get_int_value(ini, "CWMPD", "MaxAnswerSize", kDefaultMaxAnswerSize);
  s.maxAnswerSize = std::max<unsigned long long>(kUnprovenBodySize, answer > 0 ? static_cast<unsigned long long>(answer) : 0);
  qarv::http::HttpLimits limits;
  limits.bodySeconds = 30;
  limits.handlerThreads = s.poolSize > 0 ? s.poolSize : 20;
  // CPE sessions are a few small requests each, their handlers wait on the database: a quarter of the
  // cores move their bytes, and more polling threads only fight over the listening socket (measured).
  limits.pollingThreads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 4, 2, 4);
  // A connection proves itself by its CPE's pair (or, with no pair asked, by a session begun) within
  // HeaderTimeout; until then it gives way to newcomers at MaxConnection.
  limits.programAdmits = true;
  s.httpLimits = qarv::http::readHttpLimits(ini, "CWMPD", limits);
  ini_close(ini);
  return true;
}

namespace {

// What tells a file's versions apart without reading it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};

  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

bool stampOf(const std::string& path, FileStamp& out) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return false;
  out = FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  return true;
}

// The file system stamps times in coarse steps: a file written again within one keeps its stamp, so a
// reading is trusted only for a file that has rested a while.
bool rested(const FileStamp& stamp) {
  constexpr time_t kRestSeconds = 2;
  const time_t now = std::time(nullptr);
  return now - stamp.modified.tv_sec > kRestSeconds && now - stamp.changed.tv_sec > kRestSeconds;
}

NewDeviceSettings readNewDeviceSettingsFile(const std::string& path) {
  NewDeviceSettings s;
  ini_t ini = ini_open(path.c_str());
  if (!ini) return s;
  // A registered device must be savable in its detail form, which takes only these ranges.
  const long long pollMinutes = ini_get_int_value(ini, "POLL", "StatusPollTime", 5);
  s.pollInterval = static_cast<int>(std::clamp<long long>(pollMinutes * 60, kPollIntervalMin, kDeviceIntervalMax));
  s.informInterval = std::clamp(ini_get_int_value(ini, "NOTIFY", "CycleNotifyTime", kDefaultInformInterval),
                                kInformIntervalMin, kDeviceIntervalMax);
  s.accessUser = text(ini, "DEVICE", "AccessUsername", "");
  s.accessPassword = ini_get_password_or_clear_value(ini, "DEVICE", "AccessPassword");  // older files: clear
  if (!readable(text(ini, "DEVICE", "AccessPassword", "")))
    qarv_log(3, 7, "CWMPD", "[DEVICE] AccessPassword cannot be read (protected under another key): new devices are"
             " registered without a connection-request password until it is entered again");
  s.autoAddCpe = ini_get_int_value(ini, "CPE", "AutoAddCPE", 0);
  s.read = true;
  ini_close(ini);
  return s;
}

}  // namespace

NewDeviceSettings read_new_device_settings(const std::string& path) {
  // Every new device reads the file (thousands a second in a boot storm): it is read again only when
  // it changed.
  static std::mutex m;
  static std::string keptPath;
  static FileStamp keptStamp;
  static NewDeviceSettings kept;
  FileStamp before;
  const bool stamped = stampOf(path, before);
  if (stamped) {
    std::lock_guard lock(m);
    if (kept.read && keptPath == path && keptStamp == before) return kept;
  }
  NewDeviceSettings s = readNewDeviceSettingsFile(path);
  FileStamp after;
  if (stamped && s.read && rested(before) && stampOf(path, after) && after == before) {
    std::lock_guard lock(m);
    keptPath = path;
    keptStamp = before;
    kept = s;
  }
  return s;
}

TransferSettings read_transfer_settings(const std::string& path) {
  TransferSettings s;
  ini_t ini = ini_open(path.c_str());
  if (!ini) return s;
  s.serverIp = text(ini, "FILE", "ServerIP", "0.0.0.0");
  s.serverPort = ini_get_int_value(ini, "FILE", "ServerPort", 9090);
  s.authMode = ini_get_int_value(ini, "FILE", "AuthMode", 0);
  s.user = text(ini, "FILE", "AuthUsername", "");
  s.password = ini_get_password_value(ini, "FILE", "AuthPassword", "");
  s.read = true;
  ini_close(ini);
  return s;
}
