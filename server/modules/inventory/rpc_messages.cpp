// Group 6: AddRpcOperator, DeleteRpcOperator.
#include "platform/wirelink/packet_reader.h"
#include "server/modules/common/module_frame.h"
#include "server/modules/common/operator_session.h"
#include "server/modules/inventory/handlers.h"
#include "server/modules/inventory/inventory_oplog.h"
#include "server/modules/inventory/rpc_operator.h"
#include "server/modules/inventory/rpc_parameters.h"
#include "server/modules/inventory/wake.h"

namespace inventory {

namespace {
constexpr int kMethodSize = 65;
constexpr int kParameterSize = 4096;

// The one right that gates the client action sending this method: the access table lets the request
// through on any of the three, so that an operator holding only Factory Reset cannot reboot.
const char* rightOfMethod(const std::string& method) {
  if (method == "Reboot") return "DEV_REBOOT";
  if (method == "FactoryReset") return "DEV_RESET";
  return "DEV_DATAM";
}
}  // namespace

void handleAddRpcOperator(const Request& req) {
  auto log = logFor("AddRpcOperator");
  qarv::packet::FieldReader r(log, req.packet, req.length);
  TRpcOperator op;
  if (!(r.readString("Login operator", op.operatorName, kLoginSize) && r.readInt("Device Id", op.deviceId) &&
        r.readString("Method", op.method, kMethodSize) &&
        r.readNullOrString("Parameter List", op.parameterList, kParameterSize)))
    return;
  op.operatorAddress = req.peerAddress();
  PooledConnection db(req.pool, log);
  if (!db) return;
  const char* const right[] = {rightOfMethod(op.method)};
  switch (qarv::modules::holdsAnyRight(db.get(), req.actor.operatorId, right, 1)) {
    case qarv::modules::Lookup::Found: break;
    case qarv::modules::Lookup::None: return qarv::modules::refuseRequest(db.get(), req, req.replyWanted(), right[0]);
    default: return;
  }
  int result = 0;
  std::vector<std::string> parameters;
  std::string reason;
  TDevice device;
  if (!splitRpcParameters(op.method, op.parameterList, parameters, reason))
    log.note("refused: %s", reason.c_str());
  else if (TDevice::queryDeviceForID(db.get(), op.deviceId, device) == 1)
    result = op.addRpcOperator(db.get());
  const GOperLog record =
      writeOperLog(db.get(), req, kLogQueueRpc, {op.method, deviceKeyOf(db.get(), op.deviceId)}, result == 1, 65003);
  // The CPE's refusal, when it comes, is written into this record.
  if (result == 1 && record.ID > 0) op.linkOperLog(db.get(), record.ID, record.OPERTIME);
  ConnectionData wake;
  bool canWake = result == 1 && TDevice::queryDeviceRequestURLForID(db.get(), op.deviceId, wake) == 1;
  db.release();
  if (!req.replyWanted()) return;
  replyInts(req, log, kReplySize, {{"retcode", result}, {"Operation Id", result == 1 ? op.id : 0}});
  // After the reply: the operator's client does not wait for the device. One that cannot be woken is
  // shown so on the operation, which waits for the CPE's next session.
  if (result != 1) return;
  std::string why = "no connection-request URL";
  if (canWake && sendConnectionRequest(wake, device.OUI + "-" + device.serialNumber, &why) == 1) return;
  PooledConnection again(req.pool, log);
  if (again) rpcOperatorNotWoken(again.get(), op.id, why);
}

void handleDeleteRpcOperator(const Request& req) {
  auto log = logFor("DeleteRpcOperator");
  qarv::packet::FieldReader r(log, req.packet, req.length);
  std::string login;
  int id = 0;
  if (!(r.readString("Login operator", login, kLoginSize) && r.readInt("Operation Id", id))) return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  int result = TRpcOperator::deleteRpcOperator(db.get(), id);
  db.release();
  if (req.replyWanted()) replyInts(req, log, kReplySize, {{"retcode", result}});
}

}  // namespace inventory
