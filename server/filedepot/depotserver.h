#pragma once
// Starting and stopping the depot's HTTP server with its handlers.
#include <cstdint>
#include <string>

#include "platform/http/limits.h"
#include "platform/toolbelt/herror.h"

namespace filedepot {

struct DepotServerSettings {
  int family = 1;  // 2: IPv6
  std::string listenAddress = "0.0.0.0";
  int port = 9090;  // its low 16 bits are used
  int maxConnections = 100;
  int timeoutSeconds = 5;
  int authMode = 0;  // 0 none, 1 Basic, else Digest
  std::uint64_t maxUploadSize = 0;
  qarv::http::HttpLimits limits{-1, 10, 300, 16};
};

// Sets up, registers "/", "/download/*", "/upload/*" (secure when authMode is not 0) and the
// not-found handler "/error", and runs. On failure the server is destroyed and the error returned.
herror_t startDepotServer(const DepotServerSettings& s);
void stopDepotServer();

}  // namespace filedepot
