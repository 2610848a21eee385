#pragma once
// The depot's log: one line per request with who asked, what, and how it was answered, so that an
// operator can see a CPE's refused or failed download or upload. Bounded, since a crowd of CPEs may
// ask at once: the path is cut, and a line that repeats (same address, method, path and status)
// within a minute is counted and folded into the next one written. Credentials never reach it.
//
//   setUpDepotLog("../conf/server.ini", "..");                 // once, at start
//   logRequestOutcome(conn, req, 404, 0);                      // at the end of each handler
#include <string>

#include "platform/http/httpd.h"

namespace filedepot {

// Status of a request that got no answer at all (the connection is closed without one).
constexpr int kNoAnswer = 0;
// Bytes of a request path that a line keeps, cut before a character rather than inside it.
constexpr std::size_t kLoggedPathBytes = 200;

// Starts logging into the installation's log folder (server.ini [LOG] LogDirName, "log" when it is
// not a plain folder name).
void setUpDepotLog(const std::string& serverIniPath, const std::string& installRoot);

// "192.0.2.7 GET /download/fw.bin: 200, 1048576 bytes"; a longer path is cut with "...", and status
// kNoAnswer reads "no answer".
std::string requestOutcomeLine(const std::string& address, const std::string& method, const std::string& path,
                               int status, long long bytes);

// Logs the outcome of the request being served: WARNING for an error status or no answer, INFO else.
// The bytes are the body's, none for a HEAD.
void logRequestOutcome(httpd_conn_t* conn, hrequest_t* req, int status, long long bytes);

}  // namespace filedepot
