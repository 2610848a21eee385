#include "plugins/host/hub_session.h"

#include <mutex>

#include "plugins/host/plugin_context.h"

namespace qarv::plugin {

namespace {
std::mutex gMutex;
std::string gSecret;
}  // namespace

void SetHubSessionSecret(PluginContext* context, const std::string& secret) {
  if (context) context->SetSessionSecret(secret);
  std::lock_guard lock(gMutex);
  gSecret = secret;
}

std::string HubSessionSecret() {
  std::lock_guard lock(gMutex);
  return gSecret;
}

}  // namespace qarv::plugin
