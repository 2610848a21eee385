// Monitor items and item objects: commands 1 to 9 and 16 of group 1.
#include <string>
#include <vector>

#include "server/modules/common/packet_list.h"
#include "platform/wirelink/packet_reader.h"
#include "server/modules/telemetry/data_stat_device.h"
#include "server/modules/telemetry/device_filter.h"
#include "server/modules/telemetry/handlers.h"

namespace telemetry {

namespace {

using qarv::packet::FieldReader;

constexpr int kSmallReply = 100;  // replies of one integer
constexpr int kLoginSize = 101;
constexpr int kContentSize = 200;
constexpr int kDeviceTypeSize = 65;
constexpr int kRpcNameSize = 31;
constexpr int kObjNameSize = 513;
constexpr int kValueTypeSize = 21;
constexpr int kItemsPerPacket = 5;

// Operation-log text ids.
enum {
  // The kDesc ids name the event and the kReason ids say which kind of statement failed; records
  // of a success carry 0 as the reason.
  kDescAdded = 60501,
  kDescItemObjectAddFailed = 60502,
  kDescAddFailed = 60503,
  kDescOverwriteFailed = 60504,
  kDescDeleted = 60505,
  kDescEnabled = 60506,
  kDescSuspended = 60507,
  kDescPollInterval = 60508,
  kReasonInsert = 65003,
  kReasonUpdate = 65004,
  kReasonDelete = 65005,
};

// Records of one monitor item name its device (OUI-serial) and its item, the item as a reference
// "@<text id>" to the client's name of the item type, so the log shows it in the reader's language.
constexpr int kItemTypeTextBase = 55104;  // the name of item type 0
// Item type 3 is logged as "@55107"; a type outside 0 to 13, such as 14, has no text id here and
// is logged as the bare number "14".
constexpr int kItemTypeCount = 14;

// Looks the device name up on the same connection, so it must be called before the handler
// releases it. The lookup reads t_device by id and not the monitor item, so it also works for an
// item that has just been deleted.
void writeItemLog(DbConnection* conn, const Request& req, int desc, int deviceId, int itemType, bool success,
                  int failReason) {
  const std::string device = qarv::modules::operLogSubject(
      conn, "SELECT CONCAT(OUI, '-', SERIALNUMBER) FROM t_device WHERE ID = ?", deviceId);
  const std::string item = itemType >= 0 && itemType < kItemTypeCount
                               ? "@" + std::to_string(kItemTypeTextBase + itemType)
                               : std::to_string(itemType);
  writeOperLog(conn, req, desc, {device, item}, success, failReason);
}

// ModifyDataStatDevice operation codes.
enum { kOperEnable = 0, kOperSuspend = 1, kOperOverwrite = 2 };

void sendItemList(const Request& req, const std::vector<TDataStatDevice>& list) {
  qarv::packet::ListReplyWriter writer(req.log, req.packet, kItemsPerPacket);
  auto record = [&](qarv::packet::PacketWriter& w, size_t i) {
    const TDataStatDevice& d = list[i];
    // The order of these calls is the order in which the fields are added to the packet. The chain
    // stops at the first one that fails, and the result tells the writer whether the record went
    // in whole.
    return w.addInt("itemtype", d.ITEMTYPE) && w.addInt("deviceid", d.DEVICEID) && w.addString("devicename", d.NAME) &&
           w.addString("productclass", d.PRODUCTCLASS) && w.addString("oui", d.OUI) &&
           w.addString("SerialNumber", d.SERIALNUMBER) && w.addString("ipaddress", d.IPADDRESS) &&
           w.addInt("pollinterval", d.POLLINTERVAL) && w.addInt("status", d.STATUS);
  };
  // An empty list is still answered, with a zero packet, so the client is not left waiting and can
  // tell it from a failure.
  writer.send(req.conn, list.size(), record, qarv::packet::ListReplyWriter::Empty::SendZeroPacket);
}

// The answer to a monitor-item list query: the list, an empty list, or a failure the client can tell apart.
void answerItemList(const Request& req, bool ran, const std::vector<TDataStatDevice>& list, const char* operation) {
  // Also reached when the filter text was refused, since the query then never ran.
  if (!ran) {
    req.log.note("%s failed.", operation);
    replyFailure(req);
    return;
  }
  if (list.empty()) req.log.info("%s empty.", operation);
  sendItemList(req, list);
}

}  // namespace

void AddDataStatDevice(const Request& req) {
  FieldReader r(req.log, req.packet, req.length);
  std::string login;
  TDataStatDevice item;
  // The chain stops at the first field that cannot be read, and the handler then returns before
  // taking a connection or changing a row.
  if (!r.readString("Login operator", login, kLoginSize) || !r.readInt("itemtype", item.ITEMTYPE) ||
      !r.readInt("deviceid", item.DEVICEID) || !r.readInt("pollinterval", item.POLLINTERVAL) ||
      !r.readInt("lasttime", item.LASTTIME) || !r.readInt("status", item.STATUS))
    return;
  PooledConnection db(req);
  if (!db) return;
  // Three outcomes: 1 and 0 are logged, while -1, for a pair that is already there, writes no
  // record and reaches the client only as the retcode.
  const int result = item.addDataStatDevice(db.get());
  if (result == 1)
    writeItemLog(db.get(), req, kDescAdded, item.DEVICEID, item.ITEMTYPE, true, 0);
  else if (result == 0)
    writeItemLog(db.get(), req, kDescAddFailed, item.DEVICEID, item.ITEMTYPE, false, kReasonInsert);
  // Released before the reply, so that sending to a slow client does not hold a pooled connection.
  // The log write above needs the connection and has to stay ahead of this line.
  db.release();
  if (req.replyWanted()) replyInts(req, kSmallReply, {{"retcode", result}});
}

void ModifyDataStatDevice(const Request& req) {
  FieldReader r(req.log, req.packet, req.length);
  std::string login;
  int operCode = 0;
  TDataStatDevice item;
  if (!r.readString("Login operator", login, kLoginSize) || !r.readInt("opercode", operCode) ||
      !r.readInt("itemtype", item.ITEMTYPE) || !r.readInt("deviceid", item.DEVICEID) ||
      !r.readInt("pollinterval", item.POLLINTERVAL) || !r.readInt("lasttime", item.LASTTIME) ||
      !r.readInt("status", item.STATUS))
    return;
  PooledConnection db(req);
  if (!db) return;
  // Stays 0 for an unknown operation code, so the client gets a failure while no row is changed
  // and no operation record is written.
  int result = 0;
  switch (operCode) {
    case kOperEnable:
    case kOperSuspend:
      // Enabling or suspending touches the status alone: the poll interval has its own message.
      item.STATUS = operCode == kOperEnable ? 0 : 1;
      result = item.modifyDataStatDeviceStatus(db.get());
      writeItemLog(db.get(), req, operCode == kOperEnable ? kDescEnabled : kDescSuspended, item.DEVICEID,
                   item.ITEMTYPE, result == 1, result == 1 ? 0 : kReasonUpdate);
      break;
    case kOperOverwrite:
      // Writes the poll interval and status of the existing row; the last time sent in the packet
      // is not stored. A result of 1 says that the statement ran, not that a row for the pair was
      // there.
      result = item.modifyDataStatDevice(db.get());
      if (result == 1)
        writeItemLog(db.get(), req, kDescAdded, item.DEVICEID, item.ITEMTYPE, true, 0);
      else
        writeItemLog(db.get(), req, kDescOverwriteFailed, item.DEVICEID, item.ITEMTYPE, false, kReasonUpdate);
      break;
    default:
      req.log.note("unknown opercode %d.", operCode);
      break;
  }
  db.release();
  if (req.replyWanted()) replyInts(req, kSmallReply, {{"retcode", result}});
}

// Changes the interval alone and leaves the status as it is, the counterpart of the enable and
// suspend codes of ModifyDataStatDevice. Both success and failure are logged under the same
// description, told apart by the success flag and the reason.
void ModifyDataStatDevicePollInterval(const Request& req) {
  FieldReader r(req.log, req.packet, req.length);
  std::string login;
  TDataStatDevice item;
  if (!r.readString("Login operator", login, kLoginSize) || !r.readInt("itemtype", item.ITEMTYPE) ||
      !r.readInt("deviceid", item.DEVICEID) || !r.readInt("pollinterval", item.POLLINTERVAL))
    return;
  PooledConnection db(req);
  if (!db) return;
  const int result = item.modifyDataStatDevicePollInterval(db.get());
  writeItemLog(db.get(), req, kDescPollInterval, item.DEVICEID, item.ITEMTYPE, result == 1,
               result == 1 ? 0 : kReasonUpdate);
  db.release();
  if (req.replyWanted()) replyInts(req, kSmallReply, {{"retcode", result}});
}

void QueryDataStatDevice(const Request& req) {
  FieldReader r(req.log, req.packet, req.length);
  std::string content;
  if (!r.readString("Content", content, kContentSize)) return;
  PooledConnection db(req);
  if (!db) return;
  DataStatDeviceFilter filter;
  std::vector<TDataStatDevice> list;
  // Remains false when the text is refused, which turns the refusal into a failure reply rather
  // than an unfiltered list.
  bool ran = false;
  if (!parseDataStatDeviceFilter(content, filter))
    req.log.note("filter refused : '%s'", content.c_str());
  else
    ran = TDataStatDevice::queryDataStatDevice(db.get(), filter, list) == 1;
  db.release();
  answerItemList(req, ran, list, "TDataStatDevice::queryDataStatDevice");
}

void QueryDataStatDeviceLastTime(const Request& req) {
  FieldReader r(req.log, req.packet, req.length);
  int itemType = 0, deviceId = 0;
  if (!r.readInt("itemtype", itemType) || !r.readInt("deviceid", deviceId)) return;
  PooledConnection db(req);
  if (!db) return;
  int lastTime = 0;
  // The retcode field carries the time itself, not a result code. A pair without a row and a
  // failed query both give 0, so the client cannot tell them apart.
  if (TDataStatDevice::queryDataStatDeviceLastTime(db.get(), deviceId, itemType, lastTime) != 1) lastTime = 0;
  db.release();
  replyInts(req, kSmallReply, {{"retcode", lastTime}});
}

// Reads no fields from the packet, as the query takes no terms. It shares the reply path with
// QueryDataStatDevice, so both lists have the same record layout.
void QueryAllDataStatDevice(const Request& req) {
  PooledConnection db(req);
  if (!db) return;
  std::vector<TDataStatDevice> list;
  const bool ran = TDataStatDevice::queryAllDataStatDevice(db.get(), list) == 1;
  db.release();
  answerItemList(req, ran, list, "TDataStatDevice::queryAllDataStatDevice");
}

void VerifyDataStatDeviceExist(const Request& req) {
  FieldReader r(req.log, req.packet, req.length);
  int itemType = 0, deviceId = 0;
  if (!r.readInt("itemtype", itemType) || !r.readInt("deviceid", deviceId)) return;
  PooledConnection db(req);
  if (!db) return;
  // Here -1 means that the pair exists and 1 that it is free, the reverse of
  // VerifyDataStatItemObjectExist. The value is passed to the client as it is, so neither meaning
  // can change without the client.
  const int result = TDataStatDevice::isDataStatDeviceExist(db.get(), itemType, deviceId);
  db.release();
  replyInts(req, kSmallReply, {{"retcode", result}});
}

void DeleteDataStatDevice(const Request& req) {
  FieldReader r(req.log, req.packet, req.length);
  std::string login;
  int itemType = 0, deviceId = 0;
  if (!r.readString("Login operator", login, kLoginSize) || !r.readInt("itemtype", itemType) ||
      !r.readInt("deviceid", deviceId))
    return;
  PooledConnection db(req);
  if (!db) return;
  // Deleting a pair that has no row also gives 1 and is logged as a success, because the result
  // only tells whether the statement ran.
  const int result = TDataStatDevice::deleteDataStatDevice(db.get(), itemType, deviceId);
  writeItemLog(db.get(), req, kDescDeleted, deviceId, itemType, result == 1, result == 1 ? 0 : kReasonDelete);
  db.release();
  if (req.replyWanted()) replyInts(req, kSmallReply, {{"retcode", result}});
}

void AddDataStatItemObject(const Request& req) {
  FieldReader r(req.log, req.packet, req.length);
  std::string login;
  TDataStatDevice obj;
  if (!r.readString("Login operator", login, kLoginSize) || !r.readInt("itemtype", obj.ITEMTYPE) ||
      !r.readString("devicetype", obj.PRODUCTCLASS, kDeviceTypeSize) || !r.readInt("portnum", obj.PORTNUM) ||
      !r.readString("rpcname", obj.RPCNAME, kRpcNameSize) || !r.readString("objname", obj.OBJNAME, kObjNameSize) ||
      !r.readString("valuetype", obj.VALUETYPE, kValueTypeSize))
    return;
  PooledConnection db(req);
  if (!db) return;
  // A port count outside 1 to 64 is refused here: 65 gives 0, just as a failed insert does, and is
  // logged with the same reason.
  const int result = obj.addDataStatItemObject(db.get());
  // Only failures are recorded, and without a device or item in the text, since an item object
  // belongs to a product class and not to one device.
  if (result != 1) writeOperLog(db.get(), req, kDescItemObjectAddFailed, false, kReasonInsert);
  db.release();
  if (req.replyWanted()) replyInts(req, 4096, {{"retcode", result}, {"id", obj.ID}});
}

void VerifyDataStatItemObjectExist(const Request& req) {
  FieldReader r(req.log, req.packet, req.length);
  int itemType = 0;
  std::string deviceType;
  if (!r.readInt("itemtype", itemType) || !r.readString("devicetype", deviceType, kDeviceTypeSize)) return;
  PooledConnection db(req);
  if (!db) return;
  // 1 means that the item object exists, -1 that there is none and 0 that the query failed; the
  // client receives the number unchanged.
  const int result = TDataStatDevice::isDataStatItemObjectExist(db.get(), itemType, deviceType);
  db.release();
  replyInts(req, kSmallReply, {{"retcode", result}});
}

}  // namespace telemetry
