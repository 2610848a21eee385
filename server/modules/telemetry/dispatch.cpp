#include "server/modules/common/packet_header.h"
#include "server/modules/telemetry/handlers.h"
#include "server/modules/telemetry/telemetry.h"

namespace {

struct Route {
  const char* name;
  void (*handler)(const telemetry::Request&);
};

// By command number; gaps are commands that do not exist.
const Route* routeOf(int command) {
  using namespace telemetry;
  static const Route routes[] = {
      {nullptr, nullptr},
      {"AddDataStatDevice", AddDataStatDevice},
      {"ModifyDataStatDevice", ModifyDataStatDevice},
      {"ModifyDataStatDevicePollInterval", ModifyDataStatDevicePollInterval},
      {"QueryDataStatDevice", QueryDataStatDevice},
      {"QueryDataStatDeviceLastTime", QueryDataStatDeviceLastTime},
      {"QueryAllDataStatDevice", QueryAllDataStatDevice},
      {"VerifyDataStatDeviceExist", VerifyDataStatDeviceExist},
      {"DeleteDataStatDevice", DeleteDataStatDevice},
      {"AddDataStatItemObject", AddDataStatItemObject},
      {nullptr, nullptr},
      {nullptr, nullptr},
      {nullptr, nullptr},
      {nullptr, nullptr},
      {nullptr, nullptr},
      {nullptr, nullptr},
      {"VerifyDataStatItemObjectExist", VerifyDataStatItemObjectExist},
      {"AddDataStatResult", AddDataStatResult},
      {"QueryLastUpdateDataResult", QueryLastUpdateDataResult},
      {"QueryPortDataResult", QueryPortDataResult},
  };
  if (command < 0 || command >= static_cast<int>(sizeof routes / sizeof routes[0])) return nullptr;
  return routes[command].handler ? &routes[command] : nullptr;
}

}  // namespace

extern "C" void telemetryRequestMain(wirelink_server* server, wirelink_conn* conn, DbPool* pool,
                                     const unsigned char* packet, int length) {
  if (!packet || !conn || length < qarv::packet::kHeaderSize) return;
  if (packet[2] != 1) return;
  const Route* route = routeOf(packet[3]);
  if (!route) return;
  telemetry::Request req;
  req.server = server;
  req.conn = conn;
  req.pool = pool;
  req.packet = packet;
  req.length = length;
  req.log.tag = telemetry::kLogTag;
  req.log.command = route->name;
  route->handler(req);
}
