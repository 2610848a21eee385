#pragma once
// Request handlers of the file depot and the credentials callback, as registered with the HTTP
// server: "/" (root page), "/download/*", "/upload/*" and the not-found answer for the rest.
#include <cstdint>
#include <string>

#include "platform/http/httpd.h"

namespace filedepot {

// What the handlers read on the server's threads; replaced as one record by the window.
struct DepotAccess {
  std::string user;
  std::string password;  // plain
  std::string fileDir;
};

void setDepotAccess(DepotAccess access);
void setDepotCredentials(const std::string& user, const std::string& password);
DepotAccess depotAccess();

void rootPageHandler(httpd_conn_t* conn, hrequest_t* req);
void notFoundHandler(httpd_conn_t* conn, hrequest_t* req);
void downloadHandler(httpd_conn_t* conn, hrequest_t* req);
// Takes PUT and POST only. The body goes to a temporary file beside the target, which replaces
// the target only when the body arrived whole; the old file stays otherwise.
void uploadHandler(httpd_conn_t* conn, hrequest_t* req);
// Basic: the sent credentials must equal the configured ones. Digest: fills in the configured
// credentials (bounded by the buffers) for the server's digest check.
int authorizeRequest(httpd_conn_t* conn, char* user, char* password);

// Pieces of the answers, for the tests.
std::string notFoundText(const std::string& requestPath);
std::string contentDisposition(const std::string& path);
std::string folderListing(const std::string& requestPath, const std::string& realFolder, bool* ok);

}  // namespace filedepot
