#pragma once
// Waking a device by connection request, so that work queued for it runs in a session at once rather
// than at its next periodic inform.

#include <functional>
#include <string>

#include "platform/datavault/datavault.h"
#include "server/modules/inventory/device.h"

namespace inventory {

// The sender of connection requests: 1 when the CPE accepted. http_empty_get unless replaced.
using ConnectionRequestSender =
    std::function<int(const std::string& url, const std::string& user, const std::string& password)>;
// Replaces the sender (tests); an empty function restores http_empty_get.
void setConnectionRequestSender(ConnectionRequestSender sender);

// Sends a connection request to the URL with the credentials: 1 when the CPE accepted. One that was
// not is noted (noteFailedWake) under the device's name, when given, and why is set, when asked.
int sendConnectionRequest(const ConnectionData& data, const std::string& device = {}, std::string* why = nullptr);

// A wake the CPE did not accept, in the log with the device ("OUI-serial") and why: one line an hour per
// device, which counts the failures since its last one.
void noteFailedWake(const std::string& device, const std::string& why);
// The same, the device named by its record (or by its id when the record cannot be read).
void noteFailedWake(DbConnection* conn, int deviceId, const std::string& why);

// Sends the device a connection request: 1 when it accepted; 0 when it has no URL or did not accept.
int wakeDevice(DbConnection* conn, int deviceId);

}  // namespace inventory
