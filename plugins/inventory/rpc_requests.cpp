/*
 * Turns calls from the client and the forms into single exchanges with the hub's inventory module.
 * Each function builds its own HubRequest, whose first lambda writes the body fields in wire order
 * and whose second reads the reply, starting with the retcode. No state is kept between calls, and
 * an exception thrown on the way comes back as 0.
 */
#include "plugins/inventory/rpc_requests.h"

#include "plugins/inventory/messages.h"

namespace qarv::inventory {

using namespace inventory_msg;
using qarv::plugin::HubRequest;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;

namespace {
// A null host or login from a C caller goes on as empty text instead of a null pointer.
const char* orEmpty(const char* text) { return text ? text : ""; }
}  // namespace

extern "C" int addRpcOperatorRquest(const char* hubHost, int hubPort, const char* login, RpcOperatorData* op) {
  if (!op) return 0;
  try {
    HubRequest req(orEmpty(hubHost), hubPort, kAddRpcOperator);
    return req.exchange(
        [&](RequestBody& b) {
          return b.addText("Login operator", orEmpty(login), kLoginBytes) && b.addInt("Device Id", op->deviceId) &&
                 b.addText("Method", op->method, kMethodBytes) &&
                 b.addNullOrText("Parameter List", op->parameterList, kParameterListBytes);
        },
        [&](ReplyFields& r, int& result) {
          // Read into a local first, so op->id keeps its old value when a field fails. A full
          // reply sets it whatever the retcode, so check the return value before using the id.
          int id = 0;
          if (!r.readInt("retcode", result) || !r.readInt("Operation Id", id)) return false;
          op->id = id;
          return true;
        });
  } catch (...) {
    return 0;  // nothing crosses the library boundary
  }
}

extern "C" int deleteRpcOperatorRequest(const char* hubHost, int hubPort, const char* login, int operationId) {
  try {
    HubRequest req(orEmpty(hubHost), hubPort, kDeleteRpcOperator);
    return req.exchange(
        [&](RequestBody& b) {
          return b.addText("Login operator", orEmpty(login), kLoginBytes) && b.addInt("Operation Id", operationId);
        },
        [](ReplyFields& r, int& result) { return r.readInt("retcode", result); });
  } catch (...) {
    return 0;
  }
}

namespace inventory_requests {

int queryDeviceDataModelRequest(const std::string& hubHost, int hubPort, int deviceId, std::string& root) {
  try {
    HubRequest req(hubHost, hubPort, kQueryDeviceDataModel);
    std::string text;
    const int result = req.exchange([&](RequestBody& b) { return b.addInt("Device Id", deviceId); },
                                    [&](ReplyFields& r, int& code) {
                                      // Only retcode 1 is followed by the root text; with another
                                      // code the reply is already complete here.
                                      return r.readInt("retcode", code) &&
                                             (code != 1 || r.readText("Data Model Root", text, kModelRootBytes));
                                    });
    // The caller's root stays untouched unless the module answered with 1.
    if (result == 1) root = text;
    return result == 1 ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace inventory_requests

}  // namespace qarv::inventory
