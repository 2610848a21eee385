#pragma once
// The file depot's settings: section [FILE] of ../conf/systemParam.ini.
//
// Keys read: ListenAF, ServerPort, MaxConnection, DefaultTimeout, AuthMode, AuthUsername and
// AuthPassword (only when AuthMode is not 0), FileDir, MaxUploadSize.
// Keys written when the window is closed by hand: ListenAF, ServerPort, AuthMode, AuthUsername and
// AuthPassword (stored form, only when AuthMode is not 0), FileDir. ServerIP is never written: it
// is the address the CWMP endpoint gives CPEs in their Download and Upload URLs, not the address
// the depot listens on.
//
// MaxConnectionPerAddress, HeaderTimeout, BodyTimeout (default 300 s: uploads are large) and
// HandlerThreads (default 16): the server's limits against crowds and slow clients.
//
// MaxUploadSize: the largest upload body accepted, in bytes (default 536870912, 512 MiB); a
// missing, empty, non-numeric or non-positive value gives the default.
#include <cstdint>
#include <string>

#include "platform/http/limits.h"
#include "server/common/serverini.h"

namespace filedepot {

constexpr const char* kSystemParamFile = "../conf/systemParam.ini";
constexpr const char* kSection = "FILE";
// Stored form of the installation's factory password of file transfers.
constexpr const char* kFactoryAuthPassword = serverini::kFileAuthPassword.def;
constexpr std::uint64_t kDefaultMaxUploadSize = 512ull * 1024 * 1024;

enum AuthMode { kAuthNone = 0, kAuthBasic = 1, kAuthDigest = 2 };

struct DepotSettings {
  int family = 1;  // 1 IPv4, 2 IPv6
  std::string listenAddress = "0.0.0.0";
  int port = 9090;
  int maxConnections = 100;
  int timeoutSeconds = 5;
  int authMode = kAuthNone;
  bool credentialsRead = false;  // AuthUsername/AuthPassword were read (mode not 0)
  std::string user = "admin";
  std::string password;  // plain
  std::string fileDir = "../httproot";
  std::uint64_t maxUploadSize = kDefaultMaxUploadSize;
  qarv::http::HttpLimits httpLimits{-1, 10, 300, 16};
};

// The factory password in plain text.
std::string factoryPassword();

// Reads [FILE] into *s. False, with *s untouched, when the file cannot be opened or holds lines
// that are not understood.
bool readDepotSettings(const std::string& path, DepotSettings* s);

// What the window writes back when it is closed.
struct DepotSettingsToWrite {
  bool ipv6 = false;
  bool portValid = false;  // the port box held a whole number; otherwise ServerPort stays
  int port = 0;
  int authMode = kAuthNone;
  std::string user;
  std::string password;  // plain; written in the stored form
  std::string fileDir;
};

// Writes the values into [FILE] and saves. False when the file cannot be opened or saved, or
// the password cannot be stored (then nothing is saved).
bool writeDepotSettings(const std::string& path, const DepotSettingsToWrite& w);

}  // namespace filedepot
