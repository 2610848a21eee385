#include "client/shell/pushlistener.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "plugins/host/hub_addresses.h"
#include "plugins/host/plugin_launcher.h"
#include "platform/toolbelt/ini.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"
#include "platform/win32/dynlib.h"
#include "platform/wirelink/packet_reader.h"
#include "platform/wirelink/session_packet.h"

namespace {

// The plug-ins' exported hooks; their results are not used.
using ResponseHook = int (*)(wirelink_server*, wirelink_conn*, const unsigned char*, int, PluginContext*);

struct HookEntry {
  int module;
  const char* library;
  const char* exportName;
};

// Module byte to the plug-in hook that takes it; module 6 is the client's own.
constexpr HookEntry kHooks[] = {
    {1, "admin_gui.so", "adminResponseMain"},         {2, "inventory_gui.so", "inventoryResponseMain"},
    {3, "provision_gui.so", "provisionResponseMain"}, {4, "alarm_gui.so", "alarmResponseMain"},
    {5, "telemetry_gui.so", "telemetryResponseMain"},
};

std::atomic<PluginContext*> gContext{nullptr};
std::atomic<ResponseHook> gHooks[6] = {};
qarv::win32::HMODULE gHookLibraries[6] = {};

// Refused pushes are logged once a minute with their count: a flood must not fill the log.
toolbelt::LogThrottle gRefusedLog{std::chrono::minutes(1), 1};

// `earlier`: the push opened with the secret of the session before the last login, later than the
// grace in which such pushes are still taken: dropped, and said so rather than taken for a stranger's.
void noteRefusedPush(const char* peerAddress, bool earlier) {
  long count = 0;
  if (!gRefusedLog.pass(earlier ? "earlier" : "refused", &count)) return;
  if (earlier)
    qarv_log(4, 0, "client",
             "%ld push connection(s) of the session before the last login came too late after it and were closed "
             "(the last from %s)",
             count, peerAddress);
  else
    qarv_log(4, 0, "client", "%ld push connection(s) closed without the session's secret (the last from %s)", count,
             peerAddress);
}

// After a new login (the keep-alive's, once a restart ended the session) the servers still try again,
// for some seconds, the pushes they made for the session before: device states and results the
// operator would otherwise miss. They carry that session's secret, which this client held itself, and
// are taken this long after the login.
constexpr int64_t kEarlierSessionPushGraceMs = 60000;

bool pushSecretTaken(const wirelink_conn* conn, const PluginContext& context) {
  if (qarv::packet::connectionHasSecret(conn, context.PushSecret())) return true;
  int64_t sinceMs = 0;
  const std::string earlier = context.PreviousPushSecret(&sinceMs);
  return sinceMs <= kEarlierSessionPushGraceMs && qarv::packet::connectionHasSecret(conn, earlier);
}

void loadHooks() {
  for (const HookEntry& h : kHooks) {
    const std::string path = PluginFolder() + "/" + h.library;
    qarv::win32::HMODULE module = qarv::win32::LoadLibraryA(path.c_str());
    if (!module) continue;  // a plug-in not installed: its pushes are dropped
    auto hook = reinterpret_cast<ResponseHook>(qarv::win32::GetProcAddress(module, h.exportName));
    if (!hook) {
      qarv::win32::FreeLibrary(module);
      continue;
    }
    gHookLibraries[h.module] = module;
    gHooks[h.module].store(hook);
  }
}

void freeHooks() {
  for (int m = 1; m <= 5; ++m) {
    gHooks[m].store(nullptr);
    if (gHookLibraries[m]) qarv::win32::FreeLibrary(gHookLibraries[m]);
    gHookLibraries[m] = nullptr;
  }
}

// Connections that send no whole packet in this time, or no session packet with the session's secret,
// are closed, so idle ones cannot hold the places the pushes need; a pusher sends its packets at once
// after connecting.
constexpr int kPushReadDeadlineMs = 5000;
// At least as many connections as the hub serves at once by default.
constexpr int kLeastPushConnections = 100;
// One address holds at most this share of them: a crowd from one peer leaves room for the hub's pushes.
constexpr int kPushShareDivisor = 4;
// Push handlers only parse and hand over to the GUI thread: a few run at once.
constexpr int kPushWorkers = 8;
// Places kept for the hub's address, from which its pushes come (and the CWMP endpoint's, which runs
// beside it): a crowd from elsewhere never takes them, and its connections never give way to others.
constexpr int kHubKeptPlaces = 8;

}  // namespace

void readListenSettings(PluginContext& context, const std::string& iniPath) {
  ini_t ini = ini_open(iniPath.c_str());
  if (!ini) return;
  context.listenFamily = std::string(ini_get_string_value(ini, "LISTEN", "ListenAF", "TCPIPv4")) == "TCPIPv6" ? 2 : 1;
  context.listenAddress = ini_get_string_value(ini, "LISTEN", "ListenAddr", "0.0.0.0");
  context.listenMinPort = ini_get_int_value(ini, "LISTEN", "ListenMinPort", 4000);
  context.listenMaxPort = ini_get_int_value(ini, "LISTEN", "ListenMaxPort", 8000);
  context.maxConnection = ini_get_int_value(ini, "LISTEN", "MaxConnection", 10);
  ini_close(ini);
}

void openListenServer(PluginContext& context) {
  gContext.store(&context);
  loadHooks();
  wirelink_tcp_server_dispatch_fn(PushDispatcher);
  wirelink_server* server = wirelink_tcp_default_server();
  const int connections = std::max(context.maxConnection, kLeastPushConnections);
  wirelink_server_set_idle_timeout(server, kPushReadDeadlineMs);
  wirelink_server_set_admission_timeout(server, kPushReadDeadlineMs);
  wirelink_server_set_max_per_address(server, std::max(connections / kPushShareDivisor, 1));
  wirelink_server_set_max_workers(server, kPushWorkers);
  context.listenPort = 0;
  for (int port = context.listenMinPort; port <= context.listenMaxPort; ++port) {
    int err = 0;
    if (wirelink_tcp_server_open(context.listenFamily, context.listenAddress.c_str(), port, connections, &err) == 0) {
      context.listenPort = port;
      break;
    }
  }
}

void keepListenPlacesFor(const std::string& hubHost) {
  const std::vector<std::string> addresses = qarv::plugin::HubAddresses(hubHost);
  std::vector<const char*> texts;
  for (const std::string& a : addresses) texts.push_back(a.c_str());
  wirelink_server_keep_places(wirelink_tcp_default_server(), texts.data(), static_cast<int>(texts.size()),
                              kHubKeptPlaces);
}

void closeListenServer() {
  wirelink_tcp_server_close();
  gContext.store(nullptr);
  freeHooks();
}

void PushDispatcher(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length) {
  if (length < qarv::packet::kHeaderSize) return;
  PluginContext* context = gContext.load();
  if (!context) return;
  // The session packet opens the connection; without the value derived for pushes it ends at once, and so does
  // a connection whose first packet is anything else.
  const bool opening = qarv::packet::takeSessionPacket(conn, packet, length);
  if (!pushSecretTaken(conn, *context)) {
    noteRefusedPush(conn ? conn->peer_addr : "?", qarv::packet::connectionHasSecret(conn, context->PreviousPushSecret()));
    wirelink_conn_end(conn);
    return;
  }
  if (opening) {
    wirelink_conn_admit(conn);
    return;  // the secret is kept for the packets that follow
  }
  const int module = packet[1];
  if (module == 6) {
    onDeviceStatusPush(server, conn, packet, length, context);
  } else if (module >= 1 && module <= 5) {
    if (ResponseHook hook = gHooks[module].load()) hook(server, conn, packet, length, context);
  }
}

int onDeviceStatusPush(wirelink_server*, wirelink_conn*, const unsigned char* packet, int length,
                       PluginContext* context) {
  qarv::packet::FieldReader reader({}, packet, length);
  std::string oui, serialNumber;
  int status = 0;
  // Longer texts are refused, not cut: a cut key could name another device.
  if (!reader.readText("OUI", oui, 6) || !reader.readText("Serial number", serialNumber, 64) ||
      !reader.readInt("Status", status))
    return 0;
  if (!context) return 1;
  context->HandOver([key = MakeDeviceKey(oui, serialNumber), status](PluginContext& c) {
    bool changed = false;
    {
      std::lock_guard lock(c.DevicesLock());
      auto it = c.devices.find(key);
      if (it != c.devices.end() && it->second.status != status) {
        it->second.status = status;
        changed = true;
      }
    }
    // The open list shows the change at once: going offline comes only by this push.
    if (changed) c.NotifyDevicesChanged();
  });
  return 1;
}
