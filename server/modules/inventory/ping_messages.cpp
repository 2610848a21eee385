// Group 5: StartIPPing, StopIPPing.
#include "platform/wirelink/packet_reader.h"
#include "server/modules/inventory/diagnose.h"
#include "server/modules/inventory/handlers.h"
#include "server/modules/inventory/inventory_oplog.h"
#include "server/modules/inventory/wake.h"

namespace inventory {

namespace {
// Like the field sizes of request.h, both count the terminating zero, so a host name of up to 256
// bytes can be read.
constexpr int kInterfaceSize = 65;
constexpr int kHostSize = 257;
}  // namespace

// Stores the ping test and answers with its id; the ping's result is not part of this reply.
// Fields are read in packet order, and the first unreadable one ends the handler before a database
// connection is taken.
void handleStartIPPing(const Request& req) {
  auto log = logFor("StartIPPing");
  qarv::packet::FieldReader r(log, req.packet, req.length);
  DeviceDiagnose t;
  if (!(r.readString("Login operator", t.operatorName, kLoginSize) &&
        r.readString("Interface", t.interfaceName, kInterfaceSize) && r.readString("Host", t.host, kHostSize) &&
        r.readInt("Repetitions", t.numberOfRepetitions) && r.readInt("Timeout", t.timeout) &&
        r.readInt("Data Block Size", t.dataBlockSize) && r.readInt("DSCP", t.dscp) && r.readInt("Device Id", t.deviceId)))
    return;
  t.operatorAddress = req.peerAddress();
  PooledConnection db(req.pool, log);
  if (!db) return;
  int result = 0;
  TDevice device;
  // With an empty host or an unknown device nothing is stored and result stays 0. The lookup also
  // fills device, whose OUI and serial number the wake needs later.
  if (!t.host.empty() && TDevice::queryDeviceForID(db.get(), t.deviceId, device) == 1) result = addDiagnose(db.get(), t);
  writeOperLog(db.get(), req, kLogStartPing, {deviceKeyOf(db.get(), t.deviceId), t.host}, result == 1, 65003);
  // The wake data is read while the connection is still held, because the connection request goes
  // out after db.release(); a slow device then ties up no pooled connection.
  ConnectionData wake;
  bool canWake = result == 1 && TDevice::queryDeviceRequestURLForID(db.get(), t.deviceId, wake) == 1;
  db.release();
  if (!req.replyWanted()) return;
  replyInts(req, log, kReplySize, {{"retcode", result}, {"Test Id", result == 1 ? t.id : 0}});
  // After the reply: the operator's client does not wait for the device.
  if (canWake) sendConnectionRequest(wake, device.OUI + "-" + device.serialNumber);
}

// Deletes the test, and logs a failure if it ends without a result.
void handleStopIPPing(const Request& req) {
  auto log = logFor("StopIPPing");
  qarv::packet::FieldReader r(log, req.packet, req.length);
  int id = 0;
  if (!r.readInt("Test Id", id)) return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  DeviceDiagnose test;
  // Read before the delete, since the log record below needs the status, device and host of a row
  // that is gone by then.
  const bool found = queryDiagnose(db.get(), id, test) == 1;
  int result = deleteDiagnose(db.get(), id);
  // Its start was logged as done: a test that ends here without a result says how far it got.
  if (result == 1 && found && test.status != DIAGNOSE_COMPLETE) {
    // For example, a test still DIAGNOSE_REQUESTED gives kWhyPingNotReported; a status that is
    // neither pending, requested nor complete falls through to kWhyPingFailed.
    const int why = test.status == DIAGNOSE_PENDING     ? kWhyPingNeverStarted
                    : test.status == DIAGNOSE_REQUESTED ? kWhyPingNotReported
                                                        : kWhyPingFailed;
    writeOperLog(db.get(), req, kLogPingWithoutResult, {deviceKeyOf(db.get(), test.deviceId), test.host}, false, why);
  }
  db.release();
  if (req.replyWanted()) replyInts(req, log, kReplySize, {{"retcode", result}});
}

}  // namespace inventory
