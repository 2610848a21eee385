#include "server/filedepot/requestlog.h"

#include "platform/toolbelt/utf8text.h"

#include <chrono>

#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"
#include "server/common/logfolder.h"
#include "server/common/serverini.h"

namespace filedepot {
namespace {

constexpr const char* kTag = "FILEDEPOT";

toolbelt::LogThrottle& repeats() {
  static toolbelt::LogThrottle* throttle = new toolbelt::LogThrottle(std::chrono::minutes(1));
  return *throttle;
}

}  // namespace

void setUpDepotLog(const std::string& serverIniPath, const std::string& installRoot) {
  init_logging();
  std::string folder = serverini::kEndpointLogDirName.def;
  if (ini_t ini = ini_open(serverIniPath.c_str())) {
    folder = logFolderName(serverini::text(ini, serverini::kEndpointLogDirName), serverini::kEndpointLogDirName.def);
    ini_close(ini);
  }
  set_logfile_path((installRoot + "/" + folder).c_str());
}

std::string requestOutcomeLine(const std::string& address, const std::string& method, const std::string& path,
                               int status, long long bytes) {
  std::string shown = path;
  if (shown.size() > kLoggedPathBytes) {
    shown = toolbelt::cutBytes(shown, kLoggedPathBytes) + "...";
  }
  std::string line = address + " " + method + " " + shown + ": ";
  if (status == kNoAnswer) return line + "no answer";
  return line + std::to_string(status) + ", " + std::to_string(bytes) + " bytes";
}

void logRequestOutcome(httpd_conn_t* conn, hrequest_t* req, int status, long long bytes) {
  if (hrequest_get_method(req) == HTTP_REQUEST_HEAD) bytes = 0;  // its answer is the head alone
  char address[64] = "?";
  if (!httpd_get_peer_address(conn, address, sizeof address)) address[0] = '?', address[1] = '\0';
  const char* method = hrequest_get_method_name(req);
  const char* path = hrequest_get_path(req);
  const std::string line = requestOutcomeLine(address, method ? method : "?", path ? path : "", status, bytes);
  // The key leaves out the byte count: a repeated request is the same whatever it moved.
  long count = 0;
  if (!repeats().pass(requestOutcomeLine(address, method ? method : "?", path ? path : "", status, 0), &count)) return;
  const int level = status == kNoAnswer || status >= 400 ? 4 : 6;
  if (count > 1)
    qarv_log(level, 7, kTag, "%s (%ld such requests since the last such line)", line.c_str(), count);
  else
    qarv_log(level, 7, kTag, "%s", line.c_str());
}

}  // namespace filedepot
