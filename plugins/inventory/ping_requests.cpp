#include "plugins/inventory/ping_requests.h"

#include "plugins/inventory/messages.h"

namespace qarv::inventory {

using namespace inventory_msg;
using qarv::plugin::HubRequest;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;

int startIPPingRequest(const std::string& hubHost, int hubPort, const std::string& login, DeviceDiagnoseData& t) {
  HubRequest req(hubHost, hubPort, kStartIPPing);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) &&
               b.addText("Interface", t.interfaceName, kInterfaceBytes) && b.addText("Host", t.host, kHostBytes) &&
               b.addInt("Repetitions", t.numberOfRepetitions) && b.addInt("Timeout", t.timeout) &&
               b.addInt("Data Block Size", t.dataBlockSize) && b.addInt("DSCP", t.dscp) &&
               b.addInt("Device Id", t.deviceId);
      },
      [&](ReplyFields& r, int& result) {
        int id = 0;
        if (!r.readInt("retcode", result) || !r.readInt("Test Id", id)) return false;
        t.id = id;
        return true;
      });
}

int stopIPPingRequest(const std::string& hubHost, int hubPort, int testId) {
  HubRequest req(hubHost, hubPort, kStopIPPing);
  return req.exchange([&](RequestBody& b) { return b.addInt("Test Id", testId); },
                      [](ReplyFields& r, int& result) { return r.readInt("retcode", result); });
}

}  // namespace qarv::inventory
