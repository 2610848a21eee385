#include "server/modules/common/change_mark.h"

#include "platform/wirelink/packet_writer.h"

namespace qarv::modules {

bool readChangeSeq(qarv::packet::FieldReader& r, int& seq) {
  seq = kNoChangeCheck;
  if (r.failed() || r.remaining() <= 0) return !r.failed();
  return r.readInt("ModifySeq", seq);
}

bool readChangeSeqAhead(qarv::packet::FieldReader& r, int& seq) {
  seq = kNoChangeCheck;
  return !r.nextIsInt() || r.readInt("ModifySeq", seq);
}

bool changedSince(int stored, int seq) { return seq != kNoChangeCheck && stored != seq; }

int readChangeMark(DbConnection* conn, const char* table, const char* idColumn, int id, ChangeMark& mark,
                   bool lock) {
  if (!conn) return -1;
  const std::string sql = std::string("SELECT MODIFYSEQ, MODIFIER, MODIFYTIME FROM ") + table + " WHERE " +
                          idColumn + " = ?" + (lock ? " FOR UPDATE" : "");
  if (db_query_bind(conn, sql.c_str(), id) != 0) return -1;
  int found = 0;
  if (db_move_next_row(conn) == 0) {
    mark.seq = db_field_int(conn, 1);
    mark.modifier = db_field_text(conn, 2);
    mark.time = db_field_int64(conn, 3);
    found = 1;
  }
  db_release_result(conn);
  return found;
}

void replyChangedMeanwhile(const ModuleRequest& req, const ChangeMark& mark) {
  if (req.changeRequest && !req.replyWanted()) return;
  qarv::packet::PacketWriter w(req.log, qarv::packet::kMaxPacket);
  w.setReplyHeaderFor(req.packet);
  if (w.addInt("retcode", kChangedMeanwhile) && w.addString("Modifier", mark.modifier) &&
      w.addInt("ModifyTime", static_cast<int>(mark.time)))
    w.sendTo(req.conn);
}

std::string changeSql(const RowChange& change, const char* sets) {
  return std::string("UPDATE ") + change.table + " SET " + sets + (*sets ? ", " : "") +
         "MODIFYSEQ = MODIFYSEQ + 1, MODIFIER = ?, MODIFYTIME = ? WHERE ID = ?" +
         (change.whileStatus ? " AND STATUS = ?" : "") + " AND (? < 0 OR MODIFYSEQ = ?)";
}

int unmatchedChange(DbConnection* conn, const RowChange& change, ChangeMark& mark) {
  // No row matched: another change came first, the status moved on, or the row is gone.
  if (readChangeMark(conn, change.table, "ID", change.id, mark) != 1) return 0;
  return !change.whileStatus || changedSince(mark.seq, change.seq) ? kChangedMeanwhile : -1;
}

int holdUnchanged(DbConnection* conn, const RowChange& change, ChangeMark& mark) {
  const int found = readChangeMark(conn, change.table, "ID", change.id, mark, true);
  const int result = found != 1 ? 0 : changedSince(mark.seq, change.seq) ? kChangedMeanwhile : 1;
  if (result != 1) db_rollback(conn);
  return result;
}

}  // namespace qarv::modules
