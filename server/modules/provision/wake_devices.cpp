#include "server/modules/provision/wake_devices.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/http/http_client.h"
#include "server/modules/provision/request.h"
#include "server/modules/provision/task_device_rows.h"
#include "server/modules/inventory/device.h"
#include "server/modules/inventory/wake.h"

namespace provision {
namespace {

WakeThreadStarter& threadStarter() {
  static WakeThreadStarter starter = [](std::function<void()> body) { return std::thread(std::move(body)); };
  return starter;
}

TaskDeviceTable deviceRowsOf(WakeKind kind) { return kind == WakeKind::Deploy ? kDeployDeviceRows : kBackupDeviceRows; }

}  // namespace

void setWakeThreadStarter(WakeThreadStarter starter) {
  threadStarter() = starter ? std::move(starter)
                            : [](std::function<void()> body) { return std::thread(std::move(body)); };
}

int queryWakeTarget(DbConnection* conn, int deviceId, WakeTarget& target) {
  ConnectionData data;
  if (TDevice::queryDeviceRequestURLForID(conn, deviceId, data) == 0) return 0;
  target.url = data.connectionRequestURL;
  target.user = data.userName;
  target.password = data.password;
  return target.url.empty() ? 0 : 1;
}

void wakeTaskDevices(DbConnection* conn, int taskId, const std::vector<int>& deviceIds, WakeKind kind) {
  struct Job {
    int deviceId;
    WakeTarget target;
    std::atomic<int> accepted{0};
    char why[160] = {};
  };
  std::vector<Job> jobs(deviceIds.size());
  std::vector<int> notWoken;  // no connection-request URL: they wait for their next Inform
  size_t count = 0;
  for (int id : deviceIds) {
    Job& job = jobs[count];
    if (queryWakeTarget(conn, id, job.target) != 1) {
      notWoken.push_back(id);
      continue;
    }
    job.deviceId = id;
    ++count;
  }
  for (int id : notWoken) markDeviceRowWakeFailed(conn, deviceRowsOf(kind), taskId, id);
  if (count == 0) return;

  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      const WakeTarget& t = jobs[i].target;
      jobs[i].accepted =
          http_empty_get_why(t.url.c_str(), t.user.c_str(), t.password.c_str(), jobs[i].why, sizeof jobs[i].why);
    }
  };
  const size_t threads = std::min<size_t>(count, kWakeParallel);
  std::vector<std::thread> pool;
  for (size_t i = 1; i < threads; ++i) {
    // Without another thread (the process is at its limit) the requests take turns on this one.
    try {
      pool.push_back(threadStarter()(worker));
    } catch (const std::system_error& e) {
      logFor("wakeTaskDevices").note("cannot start a thread for connection requests (%s); %zu at once.", e.what(),
                                     pool.size() + 1);
      break;
    }
  }
  worker();
  for (std::thread& t : pool) t.join();

  for (size_t i = 0; i < count; ++i) {
    if (jobs[i].accepted == 0) inventory::noteFailedWake(conn, jobs[i].deviceId, jobs[i].why);
    if (jobs[i].accepted == 0) markDeviceRowWakeFailed(conn, deviceRowsOf(kind), taskId, jobs[i].deviceId);
  }
}

void wakePendingDevices(DbConnection* conn, int taskId, WakeKind kind) {
  std::vector<int> ids;
  std::vector<DeployTaskDeviceData> rows;
  if (queryDeviceRows(conn, deviceRowsOf(kind), taskId, rows) != 1) return;
  // A device not woken before is tried again.
  for (const DeployTaskDeviceData& d : rows)
    if (d.finishStatus == kDevicePending || d.stateForClients() == kDeviceAwaitingInform) ids.push_back(d.deviceId);
  wakeTaskDevices(conn, taskId, ids, kind);
}

}  // namespace provision
