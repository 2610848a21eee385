#include "server/modules/inventory/wake.h"

#include <chrono>
#include <mutex>

#include "platform/http/http_client.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"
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

int sendConnectionRequest(const ConnectionData& data, const std::string& device, std::string* whyNot) {
  if (data.connectionRequestURL.empty()) {
    if (whyNot) *whyNot = "no connection-request URL";
    return 0;
  }
  ConnectionRequestSender sender;
  {
    std::lock_guard<std::mutex> lock(gSenderMutex);
    sender = gSender;
  }
  if (sender) {
    if (sender(data.connectionRequestURL, data.userName, data.password)) return 1;
    if (whyNot) *whyNot = "not accepted";
    return 0;
  }
  char why[160] = "";
  if (http_empty_get_why(data.connectionRequestURL.c_str(), data.userName.c_str(), data.password.c_str(), why,
                         sizeof why))
    return 1;
  if (!device.empty()) noteFailedWake(device, why);
  if (whyNot) *whyNot = why;
  return 0;
}

void noteFailedWake(const std::string& device, const std::string& why) {
  static toolbelt::LogThrottle lines(std::chrono::hours(1));
  long count = 0;
  if (!lines.pass(device, &count)) return;
  qarv_log(3, 7, "INVENTORY", "connection request to device %s not accepted: %s (%ld time(s) since the last such line)",
           toolbelt::visibleText(device).c_str(), why.c_str(), count);
}

void noteFailedWake(DbConnection* conn, int deviceId, const std::string& why) {
  DeviceStatusData device;
  noteFailedWake(TDevice::queryDeviceStatus(conn, deviceId, device) == 1 ? device.OUI + "-" + device.serialNumber
                                                                          : "(id " + std::to_string(deviceId) + ")",
                 why);
}

int wakeDevice(DbConnection* conn, int deviceId) {
  ConnectionData data;
  if (!conn || TDevice::queryDeviceRequestURLForID(conn, deviceId, data) != 1) return 0;
  return sendConnectionRequest(data);
}

}  // namespace inventory
