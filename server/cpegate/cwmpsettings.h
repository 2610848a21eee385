#pragma once
// The endpoint's settings: [LOG] and [CWMPD] of server.ini, and what it reads of systemParam.ini.
#include <string>

#include "platform/http/limits.h"
#include "platform/toolbelt/deviceintervals.h"
#include "server/cpegate/refusal_policy.h"

constexpr const char* kServerIniPath = "../conf/server.ini";
constexpr const char* kSystemParamIniPath = "../conf/systemParam.ini";

inline constexpr int kDefaultNewDevicesPerMinute = 300;
// The largest body of a proven session's request ([CWMPD] MaxAnswerSize): a CPE's answer to a
// GetParameterValues of a whole data model (TR-181 trees of 5,000-20,000 parameters) fits.
inline constexpr int kDefaultMaxAnswerSize = 16 * 1024 * 1024;
// The largest body of a request no proven session holds is refusal_policy.h's kUnprovenBodySize.

// Empty and zero until read: an endpoint whose server.ini cannot be opened still tries to run.
struct CwmpSettings {
  int listenFamily = 0;  // 1 IPv4, 2 IPv6
  std::string listenAddr;
  int listenPort = 0;
  int maxConnection = 0;
  int defaultTimeout = 0;  // seconds
  std::string authMode;    // "None", "Basic", anything else Digest
  std::string cpeUser;
  std::string cpePassword;  // plain; never logged
  // False when the stored ConnRequestPassword is protected under another key: the pair proves nothing.
  bool cpePairReadable = true;
  int isHttps = 0;
  int sslMode = 0;
  std::string sslCertFile;
  std::string sslCertPassword;  // plain
  std::string registerDir;
  int maxEnvelopes = 0;
  std::string dataBaseType;  // read only
  int poolSize = 0;
  std::string dataBaseName;
  std::string dataBaseHost;
  int dataBasePort = 0;
  std::string dataBaseUser;
  std::string dataBasePassword;  // plain
  // The ACS URL sent as SuccessURL and FailureURL of transfers ([CWMPD] AcsURL; empty: none).
  std::string acsUrl;
  // New devices one address (an IPv6 peer by its /64) may register a minute ([CWMPD]
  // NewDevicesPerMinute; 0: no bound); beyond it a CPE is asked to inform again.
  int newDevicesPerMinute = 0;
  // Bytes of a proven session's request body ([CWMPD] MaxAnswerSize); a larger answer ends its RPC
  // failed, unread. At least the unproven request's bound. The envelope parser's bound follows it
  // (CwmpEndpoint), so that every answer within it is read whole.
  unsigned long long maxAnswerSize = kUnprovenBodySize;
  // Crowds and slow senders ([CWMPD] MaxConnectionPerAddress, HeaderTimeout, BodyTimeout,
  // HandlerThreads); the handler threads default to the database pool's size, since every
  // session step takes a pooled connection.
  qarv::http::HttpLimits httpLimits;
};

// Reads server.ini and applies [LOG] (log folder <installRoot>/<LogDirName>, level of "CWMPD").
// False, nothing read, when the file cannot be opened.
bool read_server_settings(const std::string& path, const std::string& installRoot, CwmpSettings& settings);

// The intervals a device may hold; a new device's settings are brought into them.
using toolbelt::kDeviceIntervalMax;
using toolbelt::kInformIntervalMin;
using toolbelt::kPollIntervalMin;
inline constexpr int kDefaultInformInterval = 300;

// Settings of a device the inventory does not hold yet.
struct NewDeviceSettings {
  int pollInterval = 300;                        // seconds
  int informInterval = kDefaultInformInterval;  // seconds
  std::string accessUser;
  std::string accessPassword;
  int autoAddCpe = 0;
  bool read = false;  // false when the file could not be opened
};
NewDeviceSettings read_new_device_settings(const std::string& path);

// The file depot as the CPEs reach it, and its transfer credentials.
struct TransferSettings {
  std::string serverIp;
  int serverPort = 0;
  int authMode = 0;
  std::string user;
  std::string password;  // plain
  bool read = false;
};
TransferSettings read_transfer_settings(const std::string& path);
