// IP access lists (group 3) and the check of a login's address against them.
#include <vector>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/accessaddress.h"
#include "server/modules/admin/admin_oplog.h"
#include "server/modules/admin/access_check.h"
#include "server/modules/admin/grant_rules.h"
#include "server/modules/admin/handlers.h"
#include "server/modules/admin/operator_store.h"
#include "server/modules/common/change_mark.h"
#include "server/modules/common/module_frame.h"
#include "server/modules/common/request_packets.h"

namespace admin {

namespace {

// Stores, changes, deletes and lists IP access lists, assigns them to operators, and decides
// whether a login's address passes the lists assigned to its operator. The handlers that write
// collect the request first, then carry one result code through validation and the database work,
// where 1 means success and any other value skips the remaining steps. They roll back whatever was
// not committed before writing the operation log on the same connection, and release that
// connection before the final reply. Changing, deleting and assigning also ask whether the acting
// operator has the reach to do so.
constexpr int kListNameChars = 30;
constexpr int kWireText = 1000;
constexpr int kListsPerPacket = 5;
constexpr int kIdsPerPacket = 50;
constexpr int kNameTaken = -1;
// setOperatorAccessList also answers 2 when the operator itself does not exist.
constexpr int kNoSuchList = 2;
constexpr int kBadRange = 3;  // an address that is none, of two families, or an end below the start

// Holds a list parsed from a request as well as a stored row. queryAllAccessList fills it by
// position, so the member order must match the columns of its SELECT.
struct AccessList {
  int id = 0;
  std::string name, startIp, endIp;
  int type = 0;
  std::string description;
  int seq = 0;  // the change counter
};

// 1 when the list may be stored, else the result that refuses it.
int checkList(const AccessList& l) {
  // Field limits and the type come before the range: an empty name with a bad range gives 0, not
  // kBadRange.
  if (l.name.empty() || l.name.size() > kListNameChars || l.description.size() > kDescriptionChars ||
      (l.type != 0 && l.type != 1))
    return 0;
  return toolbelt::checkAccessRange(l.startIp, l.endIp) == toolbelt::AccessRangeCheck::Ok ? 1 : kBadRange;
}

// False has two meanings that callers must separate through `failed`: the query broke (true) or
// there is no such row (false).
bool listExists(DbConnection* conn, int id, bool& failed) {
  failed = db_query_bind(conn, "SELECT ID FROM t_access_list WHERE ID = ?", id) != 0;
  return !failed && db_move_next_row(conn) == 0;
}

}  // namespace

void addAccessList(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string acting;
  AccessList l;
  if (!r.readText("Login operator", acting, kWireText) || !r.readText("Name", l.name, kWireText) ||
      !r.readText("Start IP", l.startIp, kWireText) || !r.readText("End IP", l.endIp, kWireText) ||
      !r.readInt("Type", l.type) || !r.readText("Description", l.description, kWireText))
    return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  int result = checkList(l), id = 0;
  if (result == 1) {
    if (db_exec_bind(conn, "INSERT INTO t_access_list (NAME, STARTIP, ENDIP, TYPE, DESCRIPTION) VALUES (?, ?, ?, ?, ?)",
                     l.name, l.startIp, l.endIp, l.type, l.description) != 0) {
      // A taken name shows only as the insert's duplicate-key error. No lookup precedes it, so
      // nothing depends on what another session inserts in between.
      result = db_get_last_errno(conn) == DB_ERR_DUPLICATE_KEY ? kNameTaken : 0;
    } else {
      // The new id is fetched before the commit, while the insert is still the latest statement. A
      // failed commit resets it, so the reply never names a row that was not kept.
      id = static_cast<int>(db_increase_id(conn));
      if (!commit(conn)) result = 0, id = 0;
    }
  }
  // After a successful commit there is nothing left to undo; after a failure this drops the
  // partial work, so the log entry does not share a transaction with it.
  db_rollback(conn);
  writeOperLog(conn, req, kLogAddAccessList, {l.name}, result == 1, result == kNameTaken ? 65008 : 65003);
  db.release();
  replyInts(req, 100, {{"retcode", result}, {"id", id}});
}

void modifyAccessList(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string acting;
  AccessList l;
  // Set before reading, so the no-check value stands unless readChangeSeq puts a counter in its
  // place.
  l.seq = qarv::modules::kNoChangeCheck;
  if (!r.readText("Login operator", acting, kWireText) || !r.readText("Name", l.name, kWireText) ||
      !r.readInt("id", l.id) || !r.readText("Start IP", l.startIp, kWireText) ||
      !r.readText("End IP", l.endIp, kWireText) || !r.readInt("Type", l.type) ||
      !r.readText("Description", l.description, kWireText) || !qarv::modules::readChangeSeq(r, l.seq))
    return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  int result = checkList(l);
  bool failed = false;
  // Existence is settled before reach, so an unknown id is answered with kNoSuchList and not as a
  // refusal.
  if (result == 1 && !listExists(conn, l.id, failed)) result = failed ? 0 : kNoSuchList;
  if (result == 1) {
    const Reach reach = mayChangeAccessList(conn, req.actor, l.id);
    // A refusal leaves with its own answer and skips the log and reply below; a check that failed
    // becomes result 0 and goes through both.
    if (reach == Reach::Refused) return qarv::modules::refuseRequest(conn, req, req.replyWanted());
    if (reach == Reach::Failed) result = 0;
  }
  qarv::modules::ChangeMark mark;
  if (result == 1) {
    // The values after `mark` fill the placeholders in order. This handler has no commit of its
    // own and rolls back right afterwards, so the change lasts only if execChange has committed
    // it.
    result = qarv::modules::execChange(conn, {"t_access_list", l.id, l.seq, req.actor.loginName, qarv::modules::now()},
                                       "NAME = ?, STARTIP = ?, ENDIP = ?, TYPE = ?, DESCRIPTION = ?", mark, l.name,
                                       l.startIp, l.endIp, l.type, l.description);
    // Only result 0 can hide a duplicate key; a change refused because the row moved on keeps its
    // own code.
    if (result == 0 && db_get_last_errno(conn) == DB_ERR_DUPLICATE_KEY) result = kNameTaken;
  }
  db_rollback(conn);
  writeOperLog(conn, req, kLogModifyAccessList, {l.name}, result == 1,
               result == kNameTaken ? 65008 : result == kNoSuchList ? kReasonNotFound : reasonOf(result, 65004));
  db.release();
  // This outcome has been logged as unsuccessful like the others, but its reply carries the mark
  // that was handed to execChange.
  if (result == qarv::modules::kChangedMeanwhile) return qarv::modules::replyChangedMeanwhile(req, mark);
  replyInts(req, 100, {{"retcode", result}, {"id", l.id}});
}

void deleteAccessList(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string acting, name;
  int id = 0;
  if (!r.readText("Login operator", acting, kWireText) || !r.readText("Name", name, kWireText) ||
      !r.readInt("id", id))
    return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  int result = 0;
  bool failed = false;
  const bool exists = listExists(conn, id, failed);
  // Allowed is only a filler for a missing list: the `!exists` branch below handles that case
  // before anything is deleted.
  const Reach reach = exists ? mayChangeAccessList(conn, req.actor, id) : Reach::Allowed;
  if (reach == Reach::Refused) return qarv::modules::refuseRequest(conn, req, req.replyWanted());
  if (!exists || reach == Reach::Failed) {
    result = failed || reach == Reach::Failed ? 0 : kNoSuchList;
  } else if (db_exec_bind(conn, "DELETE FROM t_operator_access WHERE ACCESSLISTID = ?", id) == 0 &&
             db_exec_bind(conn, "DELETE FROM t_access_list WHERE ID = ?", id) == 0 && commit(conn)) {
    // Reached only when both deletes and their shared commit succeeded. Assignments go first, so
    // no operator is left with a row pointing at a deleted list; on any failure result stays 0 and
    // the rollback restores both tables.
    result = 1;
  }
  db_rollback(conn);
  writeOperLog(conn, req, kLogDeleteAccessList, {name}, result == 1, result == kNoSuchList ? kReasonNotFound : 65005);
  db.release();
  replyInts(req, 100, {{"retcode", result}});
}

void queryAllAccessList(const Request& req) {
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  // Rows are copied out first, so the connection is back in the pool before the packets are sent.
  std::vector<AccessList> lists;
  bool ok = db_query(conn, "SELECT ID, NAME, STARTIP, ENDIP, TYPE, DESCRIPTION, MODIFYSEQ FROM t_access_list"
                           " ORDER BY ID") == 0;
  while (ok && db_move_next_row(conn) == 0)
    lists.push_back({db_field_int(conn, 1), db_field_text(conn, 2), db_field_text(conn, 3), db_field_text(conn, 4),
                     db_field_int(conn, 5), db_field_text(conn, 6), db_field_int(conn, 7)});
  db.release();
  if (!ok) return replyFailure(req);
  replyList(req, kListsPerPacket, lists.size(), [&](qarv::packet::PacketWriter& w, size_t i) {
    const AccessList& l = lists[i];
    return w.addInt("id", l.id) && w.addString("Name", l.name) && w.addString("Start IP", l.startIp) &&
           w.addString("End IP", l.endIp) && w.addInt("Type", l.type) && w.addString("Description", l.description) &&
           w.addInt("ModifySeq", l.seq);
  });
}

// The operator's existence is not checked: an unknown id yields no list ids, just like an operator
// without assignments. Only a failed query gets replyFailure.
void queryOperatorAccessList(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  int operatorId = 0;
  if (!r.readInt("Operator id", operatorId)) return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  std::vector<int> ids;
  bool ok = db_query_bind(conn, "SELECT ACCESSLISTID FROM t_operator_access WHERE OPERATORID = ? ORDER BY ACCESSLISTID",
                          operatorId) == 0;
  while (ok && db_move_next_row(conn) == 0) ids.push_back(db_field_int(conn, 1));
  db.release();
  if (!ok) return replyFailure(req);
  replyList(req, kIdsPerPacket, ids.size(),
            [&](qarv::packet::PacketWriter& w, size_t i) { return w.addInt("List id", ids[i]); });
}

// Replaces an operator's whole set of assignments; a request without ids clears it. The ids may be
// spread over several packets and are all gathered before a connection is taken for the change.
void setOperatorAccessList(const Request& req) {
  qarv::packet::MultiPacketRequest packets(req.log, req.server, req.conn, req.packet, req.length);
  if (!packets.boundByRows(req, "SELECT COUNT(*) FROM t_access_list")) return;
  std::vector<int> ids;
  int operatorId = 0;
  bool sameOperator = true, namesSelf = false;
  qarv::packet::MultiPacketRequest::Step step;
  while ((step = packets.next()) == qarv::packet::MultiPacketRequest::Step::Packet) {
    qarv::packet::FieldReader& r = packets.reader();
    std::string acting;
    int packetOperator = 0;
    if (!r.readString("Login operator", acting, kWireText + 1) || !r.readInt("Operator id", packetOperator)) return;
    // The packets must agree on the operator. With 7, 7 and 9 sameOperator turns false, result
    // becomes 0 and no assignment changes.
    if (packets.number() > 1 && packetOperator != operatorId) sameOperator = false;
    operatorId = packetOperator;
    // Sticky, so one packet naming the acting operator is enough for the refusal below, whatever
    // the other packets name.
    namesSelf = namesSelf || packetOperator == req.actor.operatorId;
    while (r.nextSequence("Operator Access List")) {
      int id = 0;
      if (!r.readInt("List id", id) || !packets.take()) return;
      ids.push_back(id);
    }
  }
  // A request that did not arrive completely ends here, with the stored assignments untouched.
  if (step != qarv::packet::MultiPacketRequest::Step::Done) return;
  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  // No operator widens or narrows the addresses they may log in from themselves.
  if (namesSelf) return qarv::modules::refuseRequest(conn, req, packets.replyWanted());
  int result = sameOperator ? 1 : 0;
  if (result == 1) {
    const Reach reach = mayChangeOperator(conn, req.actor, operatorId);
    if (reach == Reach::Refused) return qarv::modules::refuseRequest(conn, req, packets.replyWanted());
    if (reach == Reach::Failed) result = 0;
  }
  if (result == 1) {
    if (db_query_bind(conn, "SELECT ID FROM t_operator WHERE ID = ?", operatorId) != 0)
      result = 0;
    else if (db_move_next_row(conn) != 0)
      result = 2;  // no such operator
  }
  // Every id must exist before the old set is deleted. For ids 4 and 99 with 99 missing, result is
  // kNoSuchList and the old assignments stay.
  for (int id : ids) {
    bool failed = false;
    if (result == 1 && !listExists(conn, id, failed)) result = failed ? 0 : kNoSuchList;
  }
  // The delete and the inserts share one transaction: if an insert fails, the commit is skipped
  // and the rollback brings the previous set back.
  if (result == 1 && db_exec_bind(conn, "DELETE FROM t_operator_access WHERE OPERATORID = ?", operatorId) != 0)
    result = 0;
  // IGNORE lets an id that was sent twice pass as one assignment instead of failing on a duplicate
  // key.
  for (int id : ids)
    if (result == 1 &&
        db_exec_bind(conn, "INSERT IGNORE INTO t_operator_access (OPERATORID, ACCESSLISTID) VALUES (?, ?)",
                     operatorId, id) != 0)
      result = 0;
  if (result == 1 && !commit(conn)) result = 0;
  db_rollback(conn);
  writeOperLog(conn, req, kLogOperatorAccessLists, {operatorLoginOf(conn, operatorId)}, result == 1,
            result == 2 || result == kNoSuchList ? kReasonNotFound : 65004);
  db.release();
  if (!packets.replyWanted()) return;
  Request answer = req;
  answer.changeRequest = false;
  replyInts(answer, 100, {{"retcode", result}});
}

Access checkLoginAddress(DbConnection* conn, int operatorId, int strategy, const std::string& address) {
  if (db_query_bind(conn,
                    "SELECT a.STARTIP, a.ENDIP FROM t_access_list a JOIN t_operator_access oa ON oa.ACCESSLISTID = a.ID"
                    " WHERE oa.OPERATORID = ? AND a.TYPE = ?",
                    operatorId, strategy) != 0)
    return Access::Failed;
  // An address that does not parse is no early exit: without applicable lists the login is still
  // permitted.
  const auto here = toolbelt::parseAccessAddress(address);
  // A range that cannot be compared with the peer might hold it: a refusing list then refuses.
  bool anyList = false, inside = false, unknown = !here;
  while (db_move_next_row(conn) == 0) {
    anyList = true;
    const auto start = toolbelt::parseAccessAddress(db_field_text(conn, 1)),
               end = toolbelt::parseAccessAddress(db_field_text(conn, 2));
    // Nothing results if the peer or either bound does not parse, or if the families differ. An
    // IPv6 peer against an IPv4 range thus sets `unknown`, not "outside".
    const auto in = here && start && end ? toolbelt::inAccessRange(*here, *start, *end) : std::nullopt;
    if (!in)
      unknown = true;
    else if (*in)
      inside = true;
  }
  if (!anyList) return Access::Permitted;
  // A permitting list needs a certain hit, so `unknown` alone does not help here, while one
  // matching range suffices even if others could not be compared.
  if (strategy == 0) return inside ? Access::Permitted : Access::Refused;
  // For refusing lists a single range that cannot be compared is enough to refuse, even when the
  // address lies outside all the others.
  return inside || unknown ? Access::Refused : Access::Permitted;
}

}  // namespace admin
