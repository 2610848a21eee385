// Group 3: AddDeviceType, QueryAllDeviceType, DeleteDeviceType, ModifyDeviceType.
#include <vector>

#include "server/modules/common/packet_list.h"
#include "platform/wirelink/packet_reader.h"
#include "server/modules/inventory/device_type.h"
#include "server/modules/inventory/handlers.h"
#include "server/modules/inventory/inventory_oplog.h"
#include "platform/toolbelt/utf8text.h"

namespace inventory {

namespace {
// Text limits of a device type, as the clients' forms and list reader take them (zero included).
constexpr int kNameSize = 65;
constexpr int kOuiSize = 7;
constexpr int kManufacturerSize = 65;
constexpr int kSeriesSize = 65;
constexpr int kDescriptionSize = 257;
constexpr int kTypesPerPacket = 5;

bool readTypeTexts(qarv::packet::FieldReader& r, TDeviceType& t) {
  return r.readString("Name", t.name, kNameSize) && r.readString("OUI", t.OUI, kOuiSize) &&
         r.readString("Manufacturer", t.manufacturer, kManufacturerSize) &&
         r.readString("Series", t.series, kSeriesSize) && r.readString("Description", t.description, kDescriptionSize);
}
}  // namespace

void handleAddDeviceType(const Request& req) {
  auto log = logFor("AddDeviceType");
  qarv::packet::FieldReader r(log, req.packet, req.length);
  std::string login;
  TDeviceType t;
  if (!(r.readString("Login operator", login, kLoginSize) && readTypeTexts(r, t))) return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  int result = t.name.empty() ? 0 : t.addDeviceType(db.get());
  writeOperLog(db.get(), req, kLogAddType, {t.name}, result == 1, result == -1 ? 65008 : 65003);
  db.release();
  if (req.replyWanted()) replyInts(req, log, kReplySize, {{"retcode", result}});
}

void handleModifyDeviceType(const Request& req) {
  auto log = logFor("ModifyDeviceType");
  qarv::packet::FieldReader r(log, req.packet, req.length);
  std::string login;
  TDeviceType t;
  if (!(r.readString("Login operator", login, kLoginSize) && r.readInt("Id", t.id) && readTypeTexts(r, t))) return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  int result = t.name.empty() ? 0 : t.modifyDeviceType(db.get());
  writeOperLog(db.get(), req, kLogModifyType, {t.name}, result == 1, result == -1 ? 65008 : 65004);
  db.release();
  if (req.replyWanted()) replyInts(req, log, kReplySize, {{"retcode", result}});
}

void handleDeleteDeviceType(const Request& req) {
  auto log = logFor("DeleteDeviceType");
  qarv::packet::FieldReader r(log, req.packet, req.length);
  std::string login, name;
  if (!(r.readString("Login operator", login, kLoginSize) && r.readString("Name", name, kNameSize))) return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  int result = TDeviceType::deleteDeviceType(db.get(), name);
  writeOperLog(db.get(), req, kLogDeleteType, {name}, result == 1, 65005);
  db.release();
  if (req.replyWanted()) replyInts(req, log, kReplySize, {{"retcode", result}});
}

void handleQueryAllDeviceType(const Request& req) {
  auto log = logFor("QueryAllDeviceType");
  std::vector<TDeviceType> types;
  {
    PooledConnection db(req.pool, log);
    if (!db) return;
    if (TDeviceType::queryAllDeviceType(db.get(), types) != 1) {
      log.note("queryAllDeviceType failed : [%d] {%s}.", db_get_last_errno(db.get()), db_get_last_error(db.get()));
      return;
    }
  }
  qarv::packet::ListReplyWriter list(log, req.packet, kTypesPerPacket);
  list.send(
      req.conn, types.size(),
      [&](qarv::packet::PacketWriter& w, size_t i) {
        const TDeviceType& t = types[i];
        return w.addInt("Id", t.id) && w.addString("Name", toolbelt::cutBytes(t.name, kNameSize - 1)) &&
               w.addString("OUI", toolbelt::cutBytes(t.OUI, kOuiSize - 1)) &&
               w.addString("Manufacturer", toolbelt::cutBytes(t.manufacturer, kManufacturerSize - 1)) &&
               w.addString("Series", toolbelt::cutBytes(t.series, kSeriesSize - 1)) &&
               w.addString("Description", toolbelt::cutBytes(t.description, kDescriptionSize - 1));
      },
      qarv::packet::ListReplyWriter::Empty::SendZeroPacket);
}

}  // namespace inventory
