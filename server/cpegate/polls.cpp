#include "server/cpegate/polls.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/datavault/bind.h"
#include "platform/http/http_client.h"
#include "server/cpegate/cpe_auth.h"
#include "platform/toolbelt/accessaddress.h"
#include "platform/toolbelt/utf8text.h"
#include "platform/toolbelt/requesturl.h"
#include "platform/wirelink/tcp.h"
#include "server/modules/common/module_request.h"
#include "server/cpegate/refusals.h"
#include "server/modules/common/packet_push.h"
#include "server/modules/inventory/wake.h"
#include "platform/wirelink/packet_writer.h"
#include "server/modules/telemetry/data_stat_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using qarv::modules::PooledConnection;
constexpr auto kStep = std::chrono::milliseconds(100);
constexpr int kPushPacketSize = 1024;
constexpr int kProbeTimeoutMs = 3000;

long long elapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// While the poll thread is to go on: what its connects and requests ask, so that a stop waits for none.
int stillRunning(void* self) { return static_cast<WorkerThread*>(self)->running() ? 1 : 0; }

// Whether a TCP connection to the host and port can be made.
bool reachable(const std::string& host, int port, WorkerThread& self) {
  int sock = 0, err = 0;
  const int family = host.find(':') != std::string::npos ? WIRELINK_AF_INET6 : WIRELINK_AF_INET;
  wirelink_client* probe = wirelink_tcp_client_open_while(family, host.c_str(), port, kProbeTimeoutMs, kProbeTimeoutMs,
                                                          stillRunning, &self, &sock, &err);
  if (!probe) return false;
  wirelink_tcp_client_close(probe);
  return true;
}

// The key of a probe's target: one address whatever its spelling, a name in any letter case.
std::string targetOf(const std::string& host, int port) {
  std::string key;
  if (const auto a = toolbelt::parseAccessAddress(host)) {
    key.assign(reinterpret_cast<const char*>(a->bytes.data()), a->family == 6 ? 16 : 4);
  } else {
    for (char c : host) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!key.empty() && key.back() == '.') key.pop_back();
  }
  return key + " " + std::to_string(port);
}

// Probes run one after another, each bounded by kProbeTimeoutMs; a stop ends the probe under way within
// a step and the pass with it, however many devices never answer. One host and port is
// probed once a pass, whatever number of devices name it: its answer is theirs (a listener is one
// whoever names it), and devices made up in crowds never aim a crowd of connects at one port.
void statusPass(const PollContext& poll, WorkerThread& self, long long elapsedSeconds) {
  PooledConnection db(poll.livePool());
  if (!db) return;
  DeviceInventory& inv = poll.deviceInventory();
  std::vector<DevicePollData> devices;
  inv.queryAllDevicePoll(db.get(), devices);
  std::unordered_map<std::string, bool> probed;  // "host port": reachable
  for (const DevicePollData& d : devices) {
    if (!self.running()) return;
    if (d.pollInterval <= 0 || elapsedSeconds % d.pollInterval != 0) continue;
    std::string host;
    int port = 0;
    if (!parse_request_address(d.connectionRequestURL, host, port)) continue;
    const auto [at, fresh] = probed.try_emplace(targetOf(host, port), false);
    if (fresh) at->second = reachable(host, port, self);
    if (!self.running()) return;  // a probe cut short tells nothing of the device
    const int online = at->second ? 1 : 0;
    if (online == d.status) continue;
    inv.updateDeviceStatusForID(db.get(), d.id, online);
    push_device_status(inv, db.get(), d.id);
  }
}

void monitorPass(const PollContext& poll, WorkerThread& self) {
  PooledConnection db(poll.livePool());
  if (!db) return;
  std::vector<TDataStatDevice> due;
  if (TDataStatDevice::queryShouldExecuteDeviceItem(db.get(), due) == 0) return;
  std::vector<int> deviceIds;
  for (const TDataStatDevice& item : due) {
    item.modifyDataStatDeviceLastTime(db.get());
    if (std::find(deviceIds.begin(), deviceIds.end(), item.DEVICEID) == deviceIds.end())
      deviceIds.push_back(item.DEVICEID);
  }
  for (int id : deviceIds) {
    if (!self.running()) return;
    ConnectionData data;
    if (!poll.deviceInventory().queryDeviceRequestURLForID(db.get(), id, data) || data.connectionRequestURL.empty())
      continue;
    char why[160] = "";
    if (http_empty_get_while(data.connectionRequestURL.c_str(), data.userName.c_str(), data.password.c_str(),
                             stillRunning, &self, why, sizeof why))
      continue;
    if (!self.running()) return;  // given up because the poll stops: nothing the device did
    inventory::noteFailedWake(db.get(), id, why);
  }
}

}  // namespace

void status_poll_thread(const PollContext& poll, WorkerThread& self) {
  const int minuteMs = std::max(poll.statusPollMinuteMs, 1);
  Clock::time_point start = Clock::now();
  long long lastMinute = 0;
  while (self.sleepFor(kStep)) {
    long long minute = elapsedMs(start) / minuteMs;
    if (minute <= lastMinute) continue;
    lastMinute = minute;
    statusPass(poll, self, minute * 60);
  }
}

void monitor_poll_thread(const PollContext& poll, WorkerThread& self) {
  const int stepMs = std::max(poll.monitorPollStepMs, 1);
  Clock::time_point start = Clock::now();
  long long lastStep = 0;
  while (self.sleepFor(kStep)) {
    // Challenges left unanswered are written once their grace passed, whether or not CPEs come; clear
    // passwords of proofs, and sessions with theirs, go once their time is over, whether or not
    // another proof comes.
    cpegate::record_due_refusals(poll.livePool());
    forget_expired_clear_passwords();
    if (poll.forgetExpiredSessions) poll.forgetExpiredSessions();
    long long step = elapsedMs(start) / stepMs;
    if (step <= lastStep) continue;
    lastStep = step;
    monitorPass(poll, self);
  }
}

int parse_request_address(const std::string& url, std::string& host, int& port) {
  const auto read = toolbelt::readRequestUrl(url);
  if (!read) return 0;
  host = read->host;
  port = read->port;
  return 1;
}

int push_device_status(DeviceInventory& inventory, DbConnection* conn, int deviceId) {
  if (!conn) return -1;
  DeviceStatusData data;
  if (inventory.queryDeviceStatus(conn, deviceId, data) == 0) return 0;
  if (db_query(conn, "SELECT LOGINIP, LISTENPORT, PUSHSECRET FROM t_onlineoperator WHERE ENDED = 0") != 0) return 0;
  struct Client {
    std::string address;
    int port;
    std::string pushSecret;
  };
  std::vector<Client> clients;
  while (db_move_next_row(conn) == 0)
    clients.push_back({db_field_text(conn, 1), db_field_int(conn, 2), db_field_text(conn, 3)});
  db_release_result(conn);
  for (const Client& c : clients) send_device_status(c.address, c.port, c.pushSecret, data);
  return 1;
}

void send_device_status(const std::string& address, int port, const std::string& pushSecret,
                        const DeviceStatusData& data) {
  qarv::packet::LogContext log{"CWMPD", "DeviceStatus"};
  qarv::packet::PacketWriter packet(log, kPushPacketSize);
  packet.setHeader(qarv::packet::kReply, 6, 0, 0, 0);
  if (!packet.addString("OUI", data.OUI.substr(0, 6)) || !packet.addString("SerialNumber", toolbelt::cutBytes(data.serialNumber, 64)) ||
      !packet.addInt("Status", data.status))
    return;
  const unsigned char* bytes = packet.finish();
  qarv::packet::sendPush({address, port, pushSecret}, 6, {{bytes, bytes + packet.length()}}, "CWMPD");
}
