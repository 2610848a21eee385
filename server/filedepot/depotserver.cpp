#include "server/filedepot/depotserver.h"

#include "platform/http/httpd.h"
#include "server/filedepot/depothandlers.h"

namespace filedepot {

herror_t startDepotServer(const DepotServerSettings& s) {
  if (s.family == 2) httpd_set_ipv6_enable();
  httpd_set_bind_addr(s.listenAddress.c_str());
  httpd_set_port(static_cast<uint16_t>(s.port));
  httpd_set_max_connections(s.maxConnections);
  httpd_set_timeout(s.timeoutSeconds);
  httpd_set_max_body_size(s.maxUploadSize);
  qarv::http::applyHttpLimits(s.limits);
  herror_t err = httpd_init();
  struct Route {
    const char* path;
    httpd_service service;
  };
  const Route routes[] = {{"/", rootPageHandler}, {"/download/*", downloadHandler}, {"/upload/*", uploadHandler}};
  if (!err && s.authMode != 0) httpd_set_authorized_type(s.authMode == 1 ? HTTP_AUTH_BASIC : HTTP_AUTH_DIGEST);
  for (const Route& r : routes) {
    if (err) break;
    err = s.authMode == 0 ? httpd_register(r.path, r.service) : httpd_register_secure(r.path, r.service, authorizeRequest);
  }
  if (!err) err = httpd_register_default("/error", notFoundHandler);
  if (!err) err = httpd_run();
  if (err) httpd_destroy();
  return err;
}

void stopDepotServer() {
  httpd_stop();
  httpd_destroy();
}

}  // namespace filedepot
