#include "server/modules/inventory/wake.h"

#include <mutex>

#include "platform/http/http_client.h"
#include "server/modules/inventory/device.h"

namespace inventory {

namespace {
std::mutex gSenderMutex;
ConnectionRequestSender gSender;
}  // namespace

void setConnectionRequestSender(ConnectionRequestSender sender) {
  std::lock_guard<std::mutex> lock(gSenderMutex);
  gSender = std::move(sender);
}

int sendConnectionRequest(const ConnectionData& data) {
  if (data.connectionRequestURL.empty()) return 0;
  ConnectionRequestSender sender;
  {
    std::lock_guard<std::mutex> lock(gSenderMutex);
    sender = gSender;
  }
  if (sender) return sender(data.connectionRequestURL, data.userName, data.password) ? 1 : 0;
  return http_empty_get(data.connectionRequestURL.c_str(), data.userName.c_str(), data.password.c_str()) ? 1 : 0;
}

int wakeDevice(DbConnection* conn, int deviceId) {
  ConnectionData data;
  if (!conn || TDevice::queryDeviceRequestURLForID(conn, deviceId, data) != 1) return 0;
  return sendConnectionRequest(data);
}

}  // namespace inventory
