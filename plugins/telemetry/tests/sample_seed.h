#pragma once
// A monitor sample stored through the telemetry module as the CWMP endpoint stores one
// (AddDataStatResult), for the tests of the forms that read samples back.
#include <string>

#include "plugins/common/hub_request.h"

namespace telemetry_test {

// The exchange's result: 1 when the module answered.
inline int storeSample(int hubPort, int itemType, int deviceId, int time, int port, const std::string& data) {
  qarv::plugin::HubRequest req("127.0.0.1", hubPort, {5, 1, 17, "AddDataStatResult", 512, 4096, 5000});
  return req.exchange(
      [&](qarv::plugin::RequestBody& b) {
        return b.addInt("itemtype", itemType) && b.addInt("deviceid", deviceId) && b.addInt("time", time) &&
               b.addInt("portindex", port) && b.addText("data", data);
      },
      [](qarv::plugin::ReplyFields& r, int& code) { return r.readInt("retcode", code); });
}

}  // namespace telemetry_test
