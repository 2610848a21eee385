// Group 2: AddDeviceGroup, ModifyDeviceGroup, DeleteDeviceGroup, QueryAllDeviceGroup.
#include <vector>

#include "server/modules/common/packet_list.h"
#include "platform/wirelink/packet_reader.h"
#include "server/modules/inventory/device_group.h"
#include "server/modules/inventory/handlers.h"
#include "server/modules/inventory/inventory_oplog.h"
#include "server/modules/inventory/notify.h"
#include "platform/toolbelt/utf8text.h"

namespace inventory {

namespace {
constexpr int kNameSize = 101;         // at most 100 bytes, as the clients read it
constexpr int kDescriptionSize = 257;  // at most 256
// Five records hold at most 5 x (100 + 256) = 1780 bytes of text, besides their numbers.
constexpr int kGroupsPerPacket = 5;
}  // namespace

void handleAddDeviceGroup(const Request& req) {
  auto log = logFor("AddDeviceGroup");
  qarv::packet::FieldReader r(log, req.packet, req.length);
  std::string login;
  DeviceGroup g;
  // The && chain stops at the first field that cannot be read, and the request then ends without a
  // reply. The login is read to get to the fields behind it; nothing below uses it.
  if (!(r.readString("Login operator", login, kLoginSize) && r.readString("Group Name", g.name, kNameSize) &&
        r.readString("Group Description", g.description, kDescriptionSize) && r.readInt("Parent Id", g.parentId) &&
        r.readInt("Group Level", g.level)))
    return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  // An empty name never reaches the table: it counts as result 0 and is logged with reason 65003,
  // while -1 from addDeviceGroup has its own reason, 65008.
  int result = g.name.empty() ? 0 : addDeviceGroup(db.get(), g);
  writeOperLog(db.get(), req, kLogAddGroup, {g.name}, result == 1, result == -1 ? 65008 : 65003);
  // The id goes out only with result 1, so a client cannot pick up the id of a group that was not
  // stored.
  if (req.replyWanted()) replyInts(req, log, kReplySize, {{"retcode", result}, {"Group Id", result == 1 ? g.id : 0}});
  // After the reply: the asking client places the group itself and takes its own push as a repeat.
  if (result == 1) pushGroup(db.get(), 1, g);
}

void handleModifyDeviceGroup(const Request& req) {
  auto log = logFor("ModifyDeviceGroup");
  qarv::packet::FieldReader r(log, req.packet, req.length);
  std::string login, name, description;
  int id = 0;
  if (!(r.readString("Login operator", login, kLoginSize) && r.readString("Group Name", name, kNameSize) &&
        r.readString("Group Description", description, kDescriptionSize) && r.readInt("Group Id", id)))
    return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  int result = name.empty() ? 0 : modifyDeviceGroup(db.get(), id, name, description);
  writeOperLog(db.get(), req, kLogModifyGroup, {name}, result == 1, result == -1 ? 65008 : 65004);
  if (req.replyWanted()) replyInts(req, log, kReplySize, {{"retcode", result}});
  // The request brings no parent or level, but the push carries the whole record, so the group is
  // read back. If that read fails, the change stands and only the push is left out.
  DeviceGroup g;
  if (result == 1 && queryDeviceGroup(db.get(), id, g) == 1) pushGroup(db.get(), 2, g);
}

void handleDeleteDeviceGroup(const Request& req) {
  auto log = logFor("DeleteDeviceGroup");
  qarv::packet::FieldReader r(log, req.packet, req.length);
  std::string login;
  int id = 0;
  if (!(r.readString("Login operator", login, kLoginSize) && r.readInt("Group Id", id))) return;
  PooledConnection db(req.pool, log);
  if (!db) return;
  // The name has to be read before the delete takes the row away. For an unknown id it is "#id",
  // so the log record still has a subject.
  const std::string name = groupNameOf(db.get(), id);
  DeviceGroup gone;
  // The delete push carries all fields of the group, so they too are fetched while the row exists.
  // Without them the delete still runs and is answered, but nothing is pushed.
  const bool known = queryDeviceGroup(db.get(), id, gone) == 1;
  int result = deleteDeviceGroup(db.get(), id);
  writeOperLog(db.get(), req, kLogDeleteGroup, {name}, result == 1, 65005);
  if (req.replyWanted()) replyInts(req, log, kReplySize, {{"retcode", result}});
  if (result == 1 && known) pushGroup(db.get(), 3, gone);
}

void handleQueryAllDeviceGroup(const Request& req) {
  auto log = logFor("QueryAllDeviceGroup");
  std::vector<DeviceGroup> groups;
  {
    // The rows are copied out inside this block, so the pooled connection goes out of scope before
    // the sending starts.
    PooledConnection db(req.pool, log);
    if (!db) return;
    // A failed query ends without a reply; an empty list would tell the client that there are no
    // groups.
    if (queryAllDeviceGroup(db.get(), groups) != 1) {
      log.note("queryAllDeviceGroup failed : [%d] {%s}.", db_get_last_errno(db.get()), db_get_last_error(db.get()));
      return;
    }
  }
  qarv::packet::ListReplyWriter list(log, req.packet, kGroupsPerPacket);
  list.send(
      req.conn, groups.size(),
      [&](qarv::packet::PacketWriter& w, size_t i) {
        const DeviceGroup& g = groups[i];
        // The texts are cut to one byte less than the read sizes, 100 and 256, the same limits
        // pushGroup uses for its record.
        return w.addInt("Group Id", g.id) && w.addInt("Parent Id", g.parentId) &&
               w.addString("Group Name", toolbelt::cutBytes(g.name, kNameSize - 1)) && w.addInt("Group Level", g.level) &&
               w.addString("Group Description", toolbelt::cutBytes(g.description, kDescriptionSize - 1));
      },
      qarv::packet::ListReplyWriter::Empty::SendZeroPacket);
}

}  // namespace inventory
