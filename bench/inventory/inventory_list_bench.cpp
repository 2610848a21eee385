// Time from the QueryAllDevice request to the last packet of the reply, over loopback, for an inventory
// of 100,000 devices with texts of realistic length: read bare, and by the client's request into its
// device map, as the client loads its devices after the login.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"
#include "platform/wirelink/session_packet.h"
#include "plugins/host/hub_session.h"
#include "tests/support/sessionsecret.h"
#include "platform/wirelink/tcp.h"
#include "plugins/inventory/device_requests.h"
#include "platform/wirelink/packet_reader.h"
#include "server/modules/common/tests/acting_operator.h"
#include "server/modules/inventory/inventory.h"
#include "tests/support/testdb.h"
#include "tests/support/testenv.h"

using namespace qarv::inventory;

namespace {
DbPool* gPool = nullptr;
void dispatch(wirelink_server* s, wirelink_conn* c, const unsigned char* p, int n) { inventoryRequestMain(s, c, gPool, p, n); }
}  // namespace

int main(int argc, char** argv) {
  const int devices = argc > 1 ? std::stoi(argv[1]) : 100000;
  qarv::test::TestDatabase db("invbench");
  db.exec("INSERT INTO t_device (NAME, OUI, MANUFACTURER, SERIALNUMBER, PRODUCTCLASS, IPADDRESS, HARDWAREVERSION,"
          " SOFTWAREVERSION, SPECIFICVERSION, PROVISIONINGCODE, INFORMINTERVAL, POLLINTERVAL, FIRSTONLINETIME,"
          " LASTUPDATETIME, STATUS, CONNECTIONREQUESTURL, AUTHTYPE, USERNAME, PASSWORD, REMARKS)"
          " SELECT CONCAT('00AABB-SN', seq), '00AABB', 'Example Networks', CONCAT('SN', seq), 'GW-1000H',"
          " CONCAT('10.', seq DIV 65536, '.', (seq DIV 256) % 256, '.', seq % 256), 'HW-1.0', 'V2.1.0',"
          " '1.0', 'PROV-01', 1800, 300, 1700000000, 1700003600, 1,"
          " CONCAT('http://10.', seq DIV 65536, '.', (seq DIV 256) % 256, '.', seq % 256, ':7547/cwmp'), 'MD5', 'cpe',"
          " 'secret', 'lobby' FROM seq_1_to_" + std::to_string(devices));
  // Every request needs a live session from the client's address.
  qarv::modules::test::openActingSession(db, "bench");
  // The plug-in's requests below open with the same session's secret.
  qarv::plugin::SetHubSessionSecret(nullptr, qarv::test::sessionSecret());
  db_init(2);
  gPool = db_open(2, 1, 2, db.name().c_str(), db.host().c_str(), db.port(), db.user().c_str(), db.password().c_str());
  if (!gPool) return 1;
  wirelink_server* server = wirelink_server_create(dispatch, nullptr);
  int port = 0, err = 0;
  for (int i = 0; i < 20 && !port; ++i) {
    int p = qarv::test::freeTcpPort();
    if (wirelink_server_open(server, 1, "127.0.0.1", p, 8, &err) == 0) port = p;
  }

  const unsigned char request[8] = {1, 2, 1, 5, 0, 1, 0, 8};
  auto start = std::chrono::steady_clock::now();
  wirelink_client* c = wirelink_tcp_client_open(1, "127.0.0.1", port, nullptr, &err);
  const std::vector<unsigned char> session = qarv::packet::sessionPacket(2, qarv::test::sessionSecret());
  wirelink_tcp_client_send(c, session.data(), static_cast<int>(session.size()), &err);
  wirelink_tcp_client_send(c, request, 8, &err);
  long records = 0, packets = 0;
  std::vector<unsigned char> buf(4096);
  for (;;) {
    int len = 4096;
    if (wirelink_tcp_client_recv(c, buf.data(), &len, 5000, &err) != 0) break;
    ++packets;
    qarv::packet::FieldReader r({}, buf.data(), len);
    int total = 0, number = 0;
    r.readInt("t", total);
    r.readInt("n", number);
    while (r.nextSequence("Parse Device")) {
      // The client reads every field of a record: id, 10 texts, 5 integers, 5 texts, group id, change counter.
      int v = 0;
      std::string text;
      bool ok = r.readInt("id", v);
      for (int i = 0; i < 10 && ok; ++i) ok = r.readString("text", text, 257);
      for (int i = 0; i < 5 && ok; ++i) ok = r.readInt("int", v);
      for (int i = 0; i < 5 && ok; ++i) ok = r.readString("text", text, 257);
      if (!(ok && r.readInt("groupId", v) && r.readInt("modifySeq", v))) break;
      ++records;
    }
    if (number == total) break;
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  wirelink_tcp_client_close(c);
  std::printf("QueryAllDevice: %ld devices in %ld packets, %.0f ms\n", records, packets, ms);

  std::map<std::string, DeviceData> map;
  start = std::chrono::steady_clock::now();
  const int complete = queryAllDeviceRequest("127.0.0.1", port, map);
  ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("queryAllDeviceRequest: %zu devices into the device map, result %d, %.0f ms\n", map.size(), complete, ms);
  wirelink_server_destroy(server);
  db_close(gPool);
  return records == devices && static_cast<int>(map.size()) == devices ? 0 : 1;
}
