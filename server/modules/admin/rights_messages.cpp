// Operator groups and rights: groups 2 (rights by operator), 4 (groups) and 5 (rights by group,
// default rights by authority type).
#include <map>
#include <utility>
#include <vector>

#include "platform/datavault/bind.h"
#include "server/modules/common/change_mark.h"
#include "server/modules/admin/grant_rules.h"
#include "server/modules/admin/admin_oplog.h"
#include "server/modules/admin/handlers.h"
#include "server/modules/admin/operator_store.h"
#include "server/modules/common/module_frame.h"
#include "server/modules/common/request_packets.h"

namespace admin {

namespace {

constexpr int kRightIdChars = 30;
constexpr int kWireText = 1000;
constexpr int kRightsPerPacket = 50;
constexpr int kGroupsPerPacket = 5;
constexpr int kNameTaken = -1;
constexpr int kNoSuchOwner = 2;
constexpr int kGroupHasOperators = 3;

// Right ids are upper-case letters and underscores (the catalogue's form).
bool validRightId(const std::string& id) {
  if (id.empty() || id.size() > kRightIdChars) return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
  return true;
}

// Catalogue order first (the default rights of type 0 hold every right), others after.
// `from` names the rights table as "a"; `where` selects the owner's rows.
std::string rightsQuery(const char* from, const char* where) {
  return std::string("SELECT a.RIGHTID FROM ") + from +
         " LEFT JOIN t_default_authority d ON d.AUTHORITYTYPE = 0 AND d.RIGHTID = a.RIGHTID WHERE " + where +
         " ORDER BY COALESCE(d.SEQ, 1000000), a.RIGHTID";
}

template <class... A>
void replyRights(const Request& req, const std::string& sql, const A&... args) {
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  std::vector<std::string> rights;
  bool ok = db_query_bind(conn, sql.c_str(), args...) == 0;
  while (ok && db_move_next_row(conn) == 0) rights.push_back(db_field_text(conn, 1));
  db.release();
  if (!ok) return replyFailure(req);
  replyList(req, kRightsPerPacket, rights.size(),
            [&](qarv::packet::PacketWriter& w, size_t i) { return w.addString("Right id", rights[i]); });
}

// Rights setters over several packets: every packet carries the acting operator, then items of
// {owner id, right id}. The rights of every owner named are replaced by the items given for it.
struct RightsTable {
  const char* itemLabel;
  const char* ownerField;
  const char* ownerExists;   // SELECT of one owner by id
  const char* clearRights;   // DELETE of an owner's rights
  const char* insertRight;   // INSERT IGNORE of one right
  bool ownersAreOperators;   // no operator sets their own rights
  // Run for each owner after its rights are in, bound to (owner, built-in admin, owner), in the same
  // transaction; null: none.
  const char* membersFollow;
  // Whether the actor may give the owner this set (grant_rules.h).
  Reach (*mayGrant)(DbConnection*, const qarv::modules::ActingOperator&, int owner, const RightSet& rights);
};

// Every right of the catalogue: the default rights of type 0. No request sets more rights than these,
// nor comes in more packets than it sets rights.
constexpr const char* kCountCatalogue = "SELECT COUNT(*) FROM t_default_authority WHERE AUTHORITYTYPE = 0";

void setRights(const Request& req, const RightsTable& t) {
  qarv::packet::MultiPacketRequest packets(req.log, req.server, req.conn, req.packet, req.length);
  if (!packets.boundByRows(req, kCountCatalogue, 0)) return;
  std::vector<std::pair<int, std::string>> items;
  bool wellFormed = true;
  qarv::packet::MultiPacketRequest::Step step;
  while ((step = packets.next()) == qarv::packet::MultiPacketRequest::Step::Packet) {
    qarv::packet::FieldReader& r = packets.reader();
    std::string acting;
    if (!r.readString("Login operator", acting, kWireText + 1)) return;
    while (r.nextSequence(t.itemLabel)) {
      int owner = 0;
      std::string right;
      if (!r.readInt(t.ownerField, owner) || !r.readString("Right id", right, kWireText + 1)) return;
      if (!packets.take()) return;
      wellFormed = wellFormed && validRightId(right);
      items.emplace_back(owner, right);
    }
  }
  if (step != qarv::packet::MultiPacketRequest::Step::Done) return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  if (t.ownersAreOperators)
    for (const auto& item : items)
      if (item.first == req.actor.operatorId) return qarv::modules::refuseRequest(conn, req, packets.replyWanted());
  // An empty list names no owner, so nothing can be set.
  int result = wellFormed && !items.empty() ? 1 : 0;
  std::map<int, RightSet> owners;
  for (const auto& [owner, right] : items) owners[owner].insert(right);
  for (const auto& [owner, rights] : owners) {
    if (result != 1) break;
    if (db_query_bind(conn, t.ownerExists, owner) != 0) {
      result = 0;
    } else if (db_move_next_row(conn) != 0) {
      result = kNoSuchOwner;
    } else {
      const Reach reach = t.mayGrant(conn, req.actor, owner, rights);
      if (reach == Reach::Refused) return qarv::modules::refuseRequest(conn, req, packets.replyWanted());
      if (reach == Reach::Failed || db_exec_bind(conn, t.clearRights, owner) != 0) result = 0;
    }
  }
  for (const auto& [owner, right] : items)
    if (result == 1 && db_exec_bind(conn, t.insertRight, owner, right) != 0) result = 0;
  for (const auto& [owner, rights] : owners)
    if (result == 1 && t.membersFollow &&
        db_exec_bind(conn, t.membersFollow, owner, std::string(kBuiltInAdmin), owner) != 0)
      result = 0;
  if (result == 1 && !commit(conn)) result = 0;
  db_rollback(conn);
  for (const auto& [owner, rights] : owners)
    writeOperLog(conn, req, t.ownersAreOperators ? kLogOperatorRights : kLogGroupRights,
              {t.ownersAreOperators ? operatorLoginOf(conn, owner) : operGroupNameOf(conn, owner)}, result == 1,
              reasonOf(result, 65004));
  db.release();
  if (!packets.replyWanted()) return;
  Request answer = req;
  answer.changeRequest = false;
  replyInts(answer, 100, {{"retcode", result}});
}

struct GroupRow {
  int id;
  std::string name;
  int type;
  std::string description;
  int modifySeq;
};

}  // namespace

void queryGroupAuthByName(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string name;
  if (!r.readText("Group name", name, kWireText)) return;
  replyRights(req, rightsQuery("t_opergroup_auth a JOIN t_opergroup g ON g.ID = a.GROUPID", "g.NAME = ?"), name);
}

void queryOperatorAuth(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string login;
  if (!r.readText("Login name", login, kWireText)) return;
  replyRights(req, rightsQuery("t_operator_auth a JOIN t_operator o ON o.ID = a.OPERATORID", "o.LOGINNAME = ?"),
              login);
}

void queryOperGroupAuth(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  int groupId = 0;
  if (!r.readInt("Group id", groupId)) return;
  replyRights(req, rightsQuery("t_opergroup_auth a", "a.GROUPID = ?"), groupId);
}

// An operator's rights lie inside its group's: what the group loses, its members lose with it, in
// the same transaction, so that the hub refuses them at once. A right added to the group is given to
// an operator in the operator editor. The built-in admin keeps its own: nobody else changes it, and
// it is the one account that can always mend the rights of the others.
constexpr const char* kMembersLoseWhatTheGroupLoses =
    "DELETE FROM t_operator_auth WHERE OPERATORID IN (SELECT ID FROM t_operator WHERE GROUPID = ? AND LOGINNAME <> ?)"
    " AND RIGHTID NOT IN (SELECT RIGHTID FROM t_opergroup_auth WHERE GROUPID = ?)";

void setOperatorAuth(const Request& req) {
  setRights(req, {"Operator Auth", "Operator id", "SELECT ID FROM t_operator WHERE ID = ?",
                  "DELETE FROM t_operator_auth WHERE OPERATORID = ?",
                  "INSERT IGNORE INTO t_operator_auth (OPERATORID, RIGHTID) VALUES (?, ?)", true, nullptr,
                  mayGrantOperator});
}

void setOperGroupAuth(const Request& req) {
  setRights(req, {"Operator Group Auth", "Group id", "SELECT ID FROM t_opergroup WHERE ID = ?",
                  "DELETE FROM t_opergroup_auth WHERE GROUPID = ?",
                  "INSERT IGNORE INTO t_opergroup_auth (GROUPID, RIGHTID) VALUES (?, ?)", false, kMembersLoseWhatTheGroupLoses,
                  mayGrantGroup});
}

void queryDefaultAuthority(const Request& req) {
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  std::vector<std::pair<int, std::string>> rows;
  bool ok = db_query(conn, "SELECT AUTHORITYTYPE, RIGHTID FROM t_default_authority ORDER BY AUTHORITYTYPE, SEQ") == 0;
  while (ok && db_move_next_row(conn) == 0) rows.emplace_back(db_field_int(conn, 1), db_field_text(conn, 2));
  db.release();
  if (!ok) return replyFailure(req);
  replyList(req, kRightsPerPacket, rows.size(), [&](qarv::packet::PacketWriter& w, size_t i) {
    return w.addInt("Authority type", rows[i].first) && w.addString("Right id", rows[i].second);
  });
}

void queryAllOperGroup(const Request& req) {
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  std::vector<GroupRow> groups;
  bool ok = db_query(conn, "SELECT ID, NAME, AUTHORITYTYPE, DESCRIPTION, MODIFYSEQ FROM t_opergroup ORDER BY ID") == 0;
  while (ok && db_move_next_row(conn) == 0)
    groups.push_back({db_field_int(conn, 1), db_field_text(conn, 2), db_field_int(conn, 3), db_field_text(conn, 4),
                      db_field_int(conn, 5)});
  db.release();
  if (!ok) return replyFailure(req);
  replyList(req, kGroupsPerPacket, groups.size(), [&](qarv::packet::PacketWriter& w, size_t i) {
    const GroupRow& g = groups[i];
    return w.addInt("id", g.id) && w.addString("Name", g.name) && w.addInt("Authority type", g.type) &&
           w.addString("Description", g.description) && w.addInt("ModifySeq", g.modifySeq);
  });
}

void addOperGroup(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string acting, name, description;
  int type = 0;
  if (!r.readText("Login operator", acting, kWireText) || !r.readText("Name", name, kWireText) ||
      !r.readInt("Authority type", type) || !r.readText("Description", description, kWireText))
    return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  int result = 0, id = 0;
  bool valid = !name.empty() && name.size() <= kGroupNameChars && type >= 0 && type <= 2 &&
               description.size() <= kDescriptionChars;
  if (valid && db_exec_bind(conn, "INSERT INTO t_opergroup (NAME, AUTHORITYTYPE, DESCRIPTION) VALUES (?, ?, ?)", name,
                            type, description) == 0) {
    id = static_cast<int>(db_increase_id(conn));
    result = commit(conn) ? 1 : 0;
    if (result != 1) id = 0;
  } else if (valid && db_get_last_errno(conn) == DB_ERR_DUPLICATE_KEY) {
    result = kNameTaken;
  }
  db_rollback(conn);
  writeOperLog(conn, req, kLogAddGroup, {name}, result == 1, result == kNameTaken ? 65008 : 65003);
  db.release();
  replyInts(req, 100, {{"retcode", result}, {"id", id}});
}

void modifyOperGroup(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string acting, description;
  int id = 0, type = 0, seq = qarv::modules::kNoChangeCheck;
  if (!r.readText("Login operator", acting, kWireText) || !r.readInt("id", id) ||
      !r.readInt("Authority type", type) || !r.readText("Description", description, kWireText) ||
      !qarv::modules::readChangeSeq(r, seq))
    return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  int result = 0;
  qarv::modules::ChangeMark mark;
  if (type >= 0 && type <= 2 && description.size() <= kDescriptionChars &&
      db_query_bind(conn, "SELECT ID FROM t_opergroup WHERE ID = ?", id) == 0) {
    if (db_move_next_row(conn) != 0)
      result = kNoSuchOwner;
    else
      result = qarv::modules::execChange(conn, {"t_opergroup", id, seq, req.actor.loginName, qarv::modules::now()},
                                         "AUTHORITYTYPE = ?, DESCRIPTION = ?", mark, type, description);
  }
  db_rollback(conn);
  writeOperLog(conn, req, kLogModifyGroup, {operGroupNameOf(conn, id)}, result == 1,
            result == kNoSuchOwner ? kReasonNotFound : reasonOf(result, 65004));
  db.release();
  if (result == qarv::modules::kChangedMeanwhile) return qarv::modules::replyChangedMeanwhile(req, mark);
  replyInts(req, 100, {{"retcode", result}, {"id", id}});
}

void deleteOperGroup(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string acting;
  int id = 0;
  if (!r.readText("Login operator", acting, kWireText) || !r.readInt("id", id)) return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  int result = 0;
  const std::string name = operGroupNameOf(conn, id);
  if (db_query_bind(conn, "SELECT ID FROM t_opergroup WHERE ID = ? FOR UPDATE", id) == 0) {
    if (db_move_next_row(conn) != 0) {
      result = kNoSuchOwner;
    } else if (db_query_bind(conn, "SELECT COUNT(*) FROM t_operator WHERE GROUPID = ?", id) == 0 &&
               db_move_next_row(conn) == 0) {
      // A group that still has operators stays: its operators would be left without one.
      if (db_field_int(conn, 1) > 0)
        result = kGroupHasOperators;
      else if (db_exec_bind(conn, "DELETE FROM t_opergroup_auth WHERE GROUPID = ?", id) == 0 &&
               db_exec_bind(conn, "DELETE FROM t_opergroup WHERE ID = ?", id) == 0 && commit(conn))
        result = 1;
    }
  }
  db_rollback(conn);
  writeOperLog(conn, req, kLogDeleteGroup, {name}, result == 1,
            result == kNoSuchOwner ? kReasonNotFound : result == kGroupHasOperators ? kReasonInUse : 65005);
  db.release();
  replyInts(req, 100, {{"retcode", result}});
}

}  // namespace admin
