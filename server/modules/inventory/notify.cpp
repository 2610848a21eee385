/*
 * Pushes device and group changes and the results of finished work to the clients of online
 * operators. Each push builds its packet, reads the listeners from t_onlineoperator and sends the
 * same bytes to each of them. Device and group changes go to all listeners, RPC and ping results
 * to those of the operator who asked. A device push can also be prepared first and sent later
 * without a connection. A return of 1 means that the packet was built and the listeners were read,
 * not that a client received it.
 */
#include "server/modules/inventory/notify.h"

#include <utility>
#include <vector>

#include "platform/datavault/bind.h"
#include "server/modules/common/packet_push.h"
#include "platform/wirelink/packet_writer.h"
#include "server/modules/inventory/device.h"
#include "server/modules/inventory/device_group.h"
#include "server/modules/inventory/device_wire.h"
#include "server/modules/inventory/diagnose.h"
#include "server/modules/inventory/rpc_operator.h"
#include "platform/toolbelt/utf8text.h"

namespace inventory {

// The column order is a contract with readListener, which takes the first four by position; the
// login name is the fifth and is read by readListeners alone. The placeholder takes the right that
// lets an operator see device passwords, so a query using this list must bind it.
const char* const kListenerSelectList =
    "o.LOGINIP, o.LISTENPORT, o.PUSHSECRET,"
    " EXISTS (SELECT 1 FROM t_operator_auth a WHERE a.OPERATORID = o.OPERATORID AND a.RIGHTID = ?), o.LOGINNAME";
// The alias o is the one the select list refers to, so the two texts only work together.
const char* const kListenerSource = "t_onlineoperator o WHERE o.ENDED = 0";

// `c` is the column where the four listener fields begin, so a query may put columns of its own
// before them.
DeviceListener readListener(DbConnection* conn, int c) {
  return {db_field_text(conn, c), db_field_int(conn, c + 1), db_field_text(conn, c + 2), db_field_int(conn, c + 3) != 0};
}

namespace {
constexpr size_t kResultTextBytes = 511;  // the clients' reader of pushes 5/6 and 6/6
constexpr size_t kGroupNameBytes = 100;   // as the group list carries them
constexpr size_t kGroupDescriptionBytes = 256;

using Listener = DeviceListener;

// Appends one entry per online operator row. When `logins` is given it grows in step with `out`,
// so the same index in both means the same row.
bool readListeners(DbConnection* conn, std::vector<Listener>& out, std::vector<std::string>* logins = nullptr) {
  static const std::string sql = std::string("SELECT ") + kListenerSelectList + " FROM " + kListenerSource;
  if (db_query_bind(conn, sql.c_str(), kDevicePasswordRight) != 0) return false;
  while (db_move_next_row(conn) == 0) {
    out.push_back(readListener(conn, 1));
    if (logins) logins->push_back(db_field_text(conn, 5));
  }
  db_release_result(conn);
  return true;
}

// The listeners of one operator: those at the address the operator asked from, else all of theirs.
bool readOperatorListeners(DbConnection* conn, const std::string& login, const std::string& address,
                           std::vector<Listener>& out) {
  std::vector<Listener> listeners;
  std::vector<std::string> logins;
  if (!readListeners(conn, listeners, &logins)) return false;
  std::vector<Listener> all;
  // The logins run parallel to the listeners, so the index picks out the operator's own rows.
  for (size_t i = 0; i < listeners.size(); ++i)
    if (logins[i] == login) all.push_back(listeners[i]);
  for (const Listener& l : all)
    if (l.address == address) out.push_back(l);
  // Relies on the caller passing an empty `out`. An operator online at A and B who asked from A is
  // served at A only; once the session at A has ended, B gets the result instead.
  if (out.empty()) out = std::move(all);
  return true;
}

// Finishes the packet once and copies the bytes for each listener, whose own secret goes along
// with its address. The outcome of a single send is not looked at.
void sendTo(const std::vector<Listener>& listeners, qarv::packet::PacketWriter& packet) {
  const unsigned char* bytes = packet.finish();
  for (const Listener& l : listeners)
    qarv::packet::sendPush({l.address, l.port, l.pushSecret}, 2, {{bytes, bytes + packet.length()}}, "INVENTORY");
}

// A push has no request to take its log context from, so one is made with the push's name as the
// command.
qarv::packet::LogContext pushLog(const char* command) {
  qarv::packet::LogContext log;
  log.tag = "INVENTORY";
  log.command = command;
  return log;
}

// The device push to listeners already read: 1 when its packet could be written.
int sendDevice(const std::vector<Listener>& listeners, int command, const TDevice& device) {
  // Two forms of the packet: with the connection-request password for the operators who may see it,
  // with the field empty for the others.
  for (bool seesPasswords : {true, false}) {
    std::vector<Listener> these;
    for (const Listener& l : listeners)
      if (l.seesPasswords == seesPasswords) these.push_back(l);
    // A form that nobody needs is not built. With no listeners at all, both passes end here and
    // the result is still 1.
    if (these.empty()) continue;
    qarv::packet::PacketWriter w(pushLog(command == 1 ? "addDeviceNotify" : "updateDeviceNotify"));
    w.setHeader(qarv::packet::kReply, 2, 1, static_cast<uint8_t>(command), 0);
    // The form with the password goes first, so a 0 from the second pass can come after some
    // clients were already served.
    if (!writeDeviceFields(w, device, kPushTextBytes, seesPasswords ? DevicePassword::Shown : DevicePassword::Hidden))
      return 0;
    sendTo(these, w);
  }
  return 1;
}

// Reads the device back by its key, so the push shows what is stored and not what a caller has in
// memory. An unknown device gives 0 and no push.
int notifyDevice(DbConnection* conn, int command, const std::string& oui, const std::string& serialNumber) {
  TDevice device;
  if (!conn || device.queryDevice(conn, oui, serialNumber) != 1) return 0;
  return pushDevice(conn, command, device);
}
}  // namespace

int pushDevice(DbConnection* conn, int command, const TDevice& device) {
  if (!conn) return 0;
  std::vector<Listener> listeners;
  if (!readListeners(conn, listeners)) return 0;
  return sendDevice(listeners, command, device);
}

// Does the database part of a device push now and leaves the sending to the returned function.
// That function is empty when the device or the listeners could not be read; calling an empty
// std::function throws, so test it first.
std::function<void()> prepareDeviceNotify(DbConnection* conn, int command, const std::string& oui,
                                          const std::string& serialNumber) {
  TDevice device;
  std::vector<Listener> listeners;
  // The listeners are fixed here: an operator who comes online before the function is called does
  // not get this push.
  if (!conn || device.queryDevice(conn, oui, serialNumber) != 1 || !readListeners(conn, listeners)) return {};
  return deviceNotifyTo(std::move(listeners), command, std::move(device));
}

std::function<void()> deviceNotifyTo(std::vector<DeviceListener> listeners, int command, TDevice device) {
  // Device and listeners are moved into the closure, which therefore needs neither the connection
  // nor the caller's objects when it runs. The result of sendDevice is dropped.
  return [listeners = std::move(listeners), command, device = std::move(device)] {
    sendDevice(listeners, command, device);
  };
}

// Sends the whole group for all three commands, the delete included, so for a deleted group the
// caller must pass a copy read beforehand.
int pushGroup(DbConnection* conn, int command, const DeviceGroup& g) {
  if (!conn) return 0;
  static const char* const kNames[] = {"addDeviceGroupNotify", "updateDeviceGroupNotify", "deleteDeviceGroupNotify"};
  // Must come before the table is indexed: command 3 takes kNames[2], while 0 or 4 would reach
  // outside the array.
  if (command < 1 || command > 3) return 0;
  qarv::packet::PacketWriter w(pushLog(kNames[command - 1]));
  w.setHeader(qarv::packet::kReply, 2, 2, static_cast<uint8_t>(command), 0);
  // The fields of a group list record, in its order.
  if (!(w.addInt("Group Id", g.id) && w.addInt("Parent Id", g.parentId) &&
        w.addString("Group Name", toolbelt::cutBytes(g.name, kGroupNameBytes)) && w.addInt("Group Level", g.level) &&
        w.addString("Group Description", toolbelt::cutBytes(g.description, kGroupDescriptionBytes))))
    return 0;
  // Listeners are read only once the packet is complete, so a record that cannot be written costs
  // no query.
  std::vector<Listener> listeners;
  if (!readListeners(conn, listeners)) return 0;
  sendTo(listeners, w);
  return 1;
}

// Goes to the operator named in the operation, preferably at the address the request came from.
// The three texts are cut to what the clients' reader takes; status and ids go out as stored.
int pushRpcResult(DbConnection* conn, const TRpcOperator& op) {
  if (!conn) return 0;
  qarv::packet::PacketWriter w(pushLog("rpcOperatorComplete"));
  w.setHeader(qarv::packet::kReply, 2, 6, 6, 0);
  if (!(w.addInt("id", op.id) && w.addInt("deviceId", op.deviceId) &&
        w.addString("method", toolbelt::cutBytes(op.method, kResultTextBytes)) &&
        w.addString("parameterList", toolbelt::cutBytes(op.parameterList, kResultTextBytes)) && w.addInt("status", op.status) &&
        w.addString("resultText", toolbelt::cutBytes(op.resultText, kResultTextBytes))))
    return 0;
  std::vector<Listener> listeners;
  if (!readOperatorListeners(conn, op.operatorName, op.operatorAddress, listeners)) return 0;
  sendTo(listeners, w);
  return 1;
}

// Sends the test's settings together with its counts and times. Neither the status nor the failed
// flag is in the packet, so a failed test pushed this way would look like one with zero counts.
int pushPingResult(DbConnection* conn, const DeviceDiagnose& t) {
  if (!conn) return 0;
  qarv::packet::PacketWriter w(pushLog("daignoseComplete"));
  w.setHeader(qarv::packet::kReply, 2, 5, 6, 0);
  const TDiagnoseResult& r = t.result;
  if (!(w.addInt("id", t.id) && w.addString("interfaceName", toolbelt::cutBytes(t.interfaceName, kResultTextBytes)) &&
        w.addString("host", toolbelt::cutBytes(t.host, kResultTextBytes)) &&
        w.addInt("numberOfRepetitions", t.numberOfRepetitions) && w.addInt("timeout", t.timeout) &&
        w.addInt("dataBlockSize", t.dataBlockSize) && w.addInt("dscp", t.dscp) && w.addInt("deviceId", t.deviceId) &&
        w.addInt("successCount", r.successCount) && w.addInt("failureCount", r.failureCount) &&
        w.addInt("averageResponseTime", r.averageResponseTime) &&
        w.addInt("minimumResponseTime", r.minimumResponseTime) &&
        w.addInt("maximumResponseTime", r.maximumResponseTime)))
    return 0;
  std::vector<Listener> listeners;
  if (!readOperatorListeners(conn, t.operatorName, t.operatorAddress, listeners)) return 0;
  sendTo(listeners, w);
  return 1;
}

}  // namespace inventory

// Command 1 makes this push 2/1/1, a device added; the row must already be visible to this
// connection, since it is read back.
int addDeviceNotify(DbConnection* conn, std::string oui, std::string serialNumber) {
  return inventory::notifyDevice(conn, 1, oui, serialNumber);
}

// Same path with command 2, for a device whose stored facts changed.
int updateDeviceNotify(DbConnection* conn, std::string oui, std::string serialNumber) {
  return inventory::notifyDevice(conn, 2, oui, serialNumber);
}
