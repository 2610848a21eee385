#include "server/cpegate/cwmpsettings.h"

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/toolbelt/secrets.h"
#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/common/logfolder.h"
#include "server/common/serverini.h"

namespace {

std::string text(ini_t ini, const char* section, const char* key, const char* def) {
  return ini_get_string_value(ini, section, key, def);
}

// A stored password is no password when it is protected and does not decrypt.
bool readable(const std::string& stored) {
  if (!toolbelt::isProtectedStored(stored)) return true;
  std::string plain;
  const bool read = toolbelt::readPasswordFromStoredOrClear(stored, plain);
  toolbelt::wipeSecret(plain);
  return read;
}

}  // namespace

bool read_server_settings(const std::string& path, const std::string& installRoot, CwmpSettings& s) {
  ini_t ini = ini_open(path.c_str());
  if (!ini) return false;
  using namespace serverini;
  std::string logDir = logFolderName(text(ini, kEndpointLogDirName), kEndpointLogDirName.def);
  set_logfile_path((installRoot + "/" + logDir).c_str());
  set_log_level("CWMPD", ini_get_int_value(ini, "LOG", "CWMPDModuleLevel", kLogLevelDefault));

  s.listenFamily = listenFamily(ini, kCwmpdListenAF);
  s.listenAddr = text(ini, kCwmpdListenAddr);
  s.listenPort = number(ini, kCwmpdListenPort);
  s.maxConnection = number(ini, kCwmpdMaxConnection);
  s.defaultTimeout = number(ini, kCwmpdDefaultTimeout);
  s.authMode = text(ini, kConnRequestAuthMode);
  s.cpeUser = text(ini, kConnRequestUsername);
  s.cpePassword = password(ini, kConnRequestPassword);
  s.cpePairReadable = readable(ini_get_string_value(ini, kConnRequestPassword.section, kConnRequestPassword.key, ""));
  if (!s.cpePairReadable)
    qarv_log(3, 7, "CWMPD", "[CWMPD] ConnRequestPassword cannot be read (protected under another key): the"
             " configured CPE pair proves no CPE until it is entered again");
  s.isHttps = number(ini, kIsHttps);
  s.sslMode = number(ini, kSslMode);
  s.sslCertFile = text(ini, kSslCertFileName);
  s.sslCertPassword = password(ini, kSslCertPassword);
  s.registerDir = text(ini, kRegisterDir);
  s.maxEnvelopes = number(ini, kMaxEnvelopes);
  readDatabase(ini, kCwmpdDatabase, s);
  s.acsUrl = ini_get_string_value(ini, "CWMPD", "AcsURL", "");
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
  s.informInterval = toolbelt::informIntervalInRange(
      ini_get_int_value(ini, "NOTIFY", "CycleNotifyTime", kDefaultInformInterval));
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
  using namespace serverini;
  // The depot's own defaults: what it checks is what CPEs are given.
  s.serverIp = text(ini, kFileServerIP);
  s.serverPort = number(ini, kFileServerPort);
  s.authMode = number(ini, kFileAuthMode);
  s.user = text(ini, kFileAuthUsername);
  s.password = fileAuthPassword(ini);
  s.read = true;
  ini_close(ini);
  return s;
}
