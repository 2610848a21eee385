#pragma once
// The device status poll (reachability probes at whole minutes, status pushes) and the monitor poll
// (connection requests to devices whose monitor items are due).
#include <functional>
#include <string>

#include "platform/datavault/datavault.h"
#include "server/cpegate/ports.h"
#include "server/cpegate/worker_thread.h"
#include "server/modules/inventory/device.h"

// What the polls use of the endpoint that runs them.
struct PollContext {
  std::function<DbPool*()> livePool;  // null once the pool is closed
  std::function<DeviceInventory&()> deviceInventory;
  int statusPollMinuteMs = 0;  // the status poll's minute and the monitor poll's 10-second step, in
  int monitorPollStepMs = 0;   // milliseconds (EndpointOptions)
  std::function<void()> forgetExpiredSessions;  // may be null
};

void status_poll_thread(const PollContext& ep, WorkerThread& self);
void monitor_poll_thread(const PollContext& ep, WorkerThread& self);

// Host and port of a connection-request URL as toolbelt::readRequestUrl reads it (80 or 443 when it names
// none; an IPv6 literal without brackets): 1 when it was read.
int parse_request_address(const std::string& url, std::string& host, int& port);
// Pushes the device's status to every logged-in operator's client: -1 without a connection, 0 when
// the status or the operator list cannot be read, 1 after the list was walked.
int push_device_status(DeviceInventory& inventory, DbConnection* conn, int deviceId);
// One device status push (module 6) to a client's listener.
void send_device_status(const std::string& address, int port, const std::string& pushSecret,
                        const DeviceStatusData& data);
