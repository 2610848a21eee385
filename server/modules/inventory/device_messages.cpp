// Group 1: AddDevice, ModifyDevice, DeleteDevice, QueryAllDevice.
#include <functional>
#include <vector>

#include "server/modules/common/packet_list.h"
#include "platform/wirelink/packet_reader.h"
#include "server/modules/common/request_packets.h"
#include "server/modules/inventory/device.h"
#include "server/modules/inventory/device_group.h"
#include "server/modules/inventory/device_store.h"
#include "server/modules/inventory/device_wire.h"
#include "server/modules/inventory/handlers.h"
#include "server/modules/inventory/inventory_oplog.h"
#include "server/modules/inventory/notify.h"

namespace inventory {

namespace {
// Defaults of a device added by an operator, as the add-device form shows it.
constexpr int kNewInformInterval = 1800;
constexpr int kNewPollInterval = 300;
// Device records go as many to a packet as fit it.
constexpr int kDevicesPerPacket = 4096;
// AddDevice's answer for a device of that OUI and serial number that is there already.
constexpr int kDeviceExists = -1;
}  // namespace

void handleAddDevice(const Request& req) {
  auto log = logFor("AddDevice");
  qarv::packet::FieldReader r(log, req.packet, req.length);
  std::string login;
  TDevice d;
  if (!(r.readString("Login operator", login, kLoginSize) &&
        r.readString("Device Name", d.deviceName, kDeviceTextSize) &&
        r.readString("Manufacturer", d.manufacturer, kDeviceTextSize) && r.readString("OUI", d.OUI, kDeviceTextSize) &&
        r.readString("Serial Number", d.serialNumber, kDeviceTextSize) &&
        r.readString("Product Class", d.productClass, kDeviceTextSize) && r.readInt("Group Id", d.groupId)))
    return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  d.informInterval = kNewInformInterval;
  d.pollInterval = kNewPollInterval;
  d.authType = "NONE";
  int result = 0;
  // A device already in the inventory is no failure, and asking first spends no id on an INSERT that
  // could only fail (a sheet exported and imported again holds nothing but such devices).
  TDevice present;
  if (!d.OUI.empty() && !d.serialNumber.empty() && isValidGroupId(db.get(), d.groupId)) {
    const int found = present.queryDevice(db.get(), d.OUI, d.serialNumber);
    result = found == 1 ? kDeviceExists : found == 0 ? d.addDevice(db.get()) : 0;
  }
  const std::string key = d.OUI + "-" + d.serialNumber;
  if (result == kDeviceExists)
    writeOperLog(db.get(), req, kLogDevicePresent, {key}, true, 0);
  else
    writeOperLog(db.get(), req, kLogAddDevice, {key}, result == 1, 65003);
  if (req.replyWanted()) replyInts(req, log, kReplySize, {{"retcode", result}, {"Device Id", result == 1 ? d.ID : 0}});
  if (result == 1) pushDevice(db.get(), 1, d);
}

void handleModifyDevice(const Request& req) {
  auto log = logFor("ModifyDevice");
  qarv::packet::FieldReader r(log, req.packet, req.length);
  std::string login;
  DeviceChange c;
  if (!(r.readString("Login operator", login, kLoginSize) && r.readString("OUI", c.OUI, kDeviceTextSize) &&
        r.readString("Serial Number", c.serialNumber, kDeviceTextSize) &&
        r.readString("Device Name", c.deviceName, kDeviceTextSize) &&
        r.readString("Manufacturer", c.manufacturer, kDeviceTextSize) && r.readInt("Group Id", c.groupId) &&
        r.readInt("Inform Interval", c.informInterval) && r.readInt("Poll Interval", c.pollInterval) &&
        r.readInt("Status", c.status) && r.readString("Request URL", c.connectionRequestURL, kDeviceTextSize) &&
        r.readString("Auth Type", c.authType, kDeviceTextSize) &&
        r.readString("Username", c.userName, kDeviceTextSize) &&
        r.readString("Password", c.password, kDeviceTextSize) &&
        r.readString("Remarks", c.remarks, kDeviceTextSize) && r.readInt("Reserved", c.reserved) &&
        qarv::modules::readChangeSeq(r, c.seq)))
    return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  // An operator whose client never got the password sends it empty: the stored one stays.
  c.keepPassword = devicePasswordFor(db.get(), req.actor.operatorId) == DevicePassword::Hidden;
  qarv::modules::ChangeMark mark;
  const int result = modifyDevice(db.get(), c, req.actor.loginName, mark);
  writeOperLog(db.get(), req, kLogModifyDevice, {c.OUI + "-" + c.serialNumber}, result == 1,
               result == qarv::modules::kChangedMeanwhile ? kWhyChangedMeanwhile : 65004);
  if (result == qarv::modules::kChangedMeanwhile) return qarv::modules::replyChangedMeanwhile(req, mark);
  if (req.replyWanted()) replyInts(req, log, kReplySize, {{"retcode", result}});
  if (result == 1) updateDeviceNotify(db.get(), c.OUI, c.serialNumber);
}

void handleDeleteDevice(const Request& req) {
  auto log = logFor("DeleteDevice");
  qarv::packet::MultiPacketRequest in(log, req.server, req.conn, req.packet, req.length);
  if (!in.boundByRows(req, "SELECT COUNT(*) FROM t_device")) return;
  std::vector<int> ids;
  std::string login;
  qarv::packet::MultiPacketRequest::Step step;
  while ((step = in.next("Packet Total", "Packet Number")) == qarv::packet::MultiPacketRequest::Step::Packet) {
    qarv::packet::FieldReader& r = in.reader();
    if (!r.readString("Login operator", login, kLoginSize)) return;
    while (r.nextSequence("Delete Device")) {
      int id = 0;
      if (!r.readInt("Device Id", id) || !in.take()) return;
      ids.push_back(id);
    }
  }
  if (step != qarv::packet::MultiPacketRequest::Step::Done) return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  std::vector<std::string> keys;
  for (int id : ids) keys.push_back(deviceKeyOf(db.get(), id));
  int result = deleteDevices(db.get(), ids);
  for (const std::string& key : keys) writeOperLog(db.get(), req, kLogDeleteDevice, {key}, result == 1, 65005);
  db.release();
  if (in.replyWanted()) replyInts(req, log, kReplySize, {{"retcode", result}});
}

namespace {
// A request of one field, the device id, answered with its result (1 found, 0 not stored) and what
// `fields` writes of the device (the default values when it is not stored); `more` reads, for a device
// found, what its record only names.
void answerOneDevice(const Request& req, const char* name,
                     const std::function<bool(qarv::packet::PacketWriter&, bool found, const TDevice&)>& fields,
                     const std::function<void(DbConnection*, const TDevice&)>& more = nullptr) {
  auto log = logFor(name);
  qarv::packet::FieldReader r(log, req.packet, req.length);
  int id = 0;
  if (!r.readInt("Device Id", id)) return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  TDevice device;
  const int result = TDevice::queryDeviceForID(db.get(), id, device);
  if (result == 1 && more) more(db.get(), device);
  db.release();
  qarv::packet::PacketWriter w(log, kReplySize);
  w.setReplyHeaderFor(req.packet);
  if (w.addInt("retcode", result) && fields(w, result == 1, device)) w.sendTo(req.conn);
}
}  // namespace

void handleQueryDeviceDataModel(const Request& req) {
  // The root ("" while the CPE never informed).
  answerOneDevice(req, "QueryDeviceDataModel", [](qarv::packet::PacketWriter& w, bool found, const TDevice& d) {
    return w.addString("Data Model Root", found ? d.dataModelRoot : "");
  });
}

void handleQueryDeviceTimes(const Request& req) {
  // The first online and the last update time (0: never), then the CPE authentication user the device
  // is bound to ("" when none), then 1 when it is bound to a user that was deleted since: last, so that
  // clients that read only the times read them as before.
  std::string authUser;
  int userDeleted = 0;
  answerOneDevice(
      req, "QueryDeviceTimes",
      [&](qarv::packet::PacketWriter& w, bool found, const TDevice& d) {
        return w.addInt("First Online Time", found ? static_cast<int>(d.firstOnlineTime) : 0) &&
               w.addInt("Last Update Time", found ? static_cast<int>(d.lastUpdateTime) : 0) &&
               w.addString("CPE Authentication User", authUser) &&
               w.addInt("CPE Authentication User Deleted", userDeleted);
      },
      [&](DbConnection* conn, const TDevice& d) {
        authUser = TDevice::authUserNameOf(conn, d.authUserId);
        userDeleted = d.authUserId > 0 && authUser.empty() ? 1 : 0;
      });
}

void handleQueryAllDevice(const Request& req) {
  auto log = logFor("QueryAllDevice");
  qarv::modules::LargeListTurn turn(req.pool);
  std::vector<TDevice> devices;
  DevicePassword password = DevicePassword::Hidden;
  {
    PooledConnection db(req.pool, log);
    if (!db) return;
    password = devicePasswordFor(db.get(), req.actor.operatorId);
    // A failed read is not answered as an empty inventory: the client keeps what it has.
    if (queryAllDevices(db.get(), devices) != 1) {
      log.note("queryAllDevices failed : [%d] {%s}.", db_get_last_errno(db.get()), db_get_last_error(db.get()));
      return;
    }
  }
  qarv::packet::ListReplyWriter list(log, req.packet, kDevicesPerPacket);
  list.send(
      req.conn, devices.size(),
      [&](qarv::packet::PacketWriter& w, size_t i) { return writeDeviceFields(w, devices[i], kListTextBytes, password); },
      qarv::packet::ListReplyWriter::Empty::SendZeroPacket);
}

}  // namespace inventory
