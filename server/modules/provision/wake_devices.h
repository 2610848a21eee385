#pragma once
// Waking the devices of a task by TR-069 connection request, so that they fetch their work in a
// session at once rather than at their next periodic inform. Runs after the request's reply went out.
//
// The requests go out several at a time, each bounded by the HTTP client's time-outs. A device whose
// request fails, or that has no connection-request URL, is marked as waiting for its next Inform: its
// row stays pending, so the task is not finished, and it gets its work when it opens a session on its
// own (see pending_work.h).

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/datavault/datavault.h"

namespace provision {

enum class WakeKind { Deploy, Backup };

// Where and how a device is woken.
struct WakeTarget {
  std::string url;
  std::string user;
  std::string password;  // never logged
};

// The device's connection-request URL and credentials from the inventory: 1 found with a URL, 0 otherwise.
int queryWakeTarget(DbConnection* conn, int deviceId, WakeTarget& target);

// Wakes the devices in list order on the handler's connection; returns when every request has ended.
// Devices without a URL are not asked and are marked as waiting.
void wakeTaskDevices(DbConnection* conn, int taskId, const std::vector<int>& deviceIds, WakeKind kind);

// Wakes the devices of the task whose rows are still pending or waiting, as wakeTaskDevices.
void wakePendingDevices(DbConnection* conn, int taskId, WakeKind kind);

// The most connection requests in flight at once.
inline constexpr int kWakeParallel = 8;

// How a helper thread for connection requests is started; it throws std::system_error when no thread
// can be had. Tests put in one that fails; an empty function restores the plain one.
using WakeThreadStarter = std::function<std::thread(std::function<void()>)>;
void setWakeThreadStarter(WakeThreadStarter starter);

}  // namespace provision
