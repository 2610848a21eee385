#include "server/modules/common/change_mark.h"

#include "platform/datavault/bind.h"
#include "platform/wirelink/packet_writer.h"

namespace qarv::modules {

bool readChangeSeq(qarv::packet::FieldReader& r, int& seq) {
  seq = kNoChangeCheck;
  if (r.failed() || r.remaining() <= 0) return !r.failed();
  return r.readInt("ModifySeq", seq);
}

std::string changeSet() { return "MODIFYSEQ = MODIFYSEQ + 1, MODIFIER = ?, MODIFYTIME = ?"; }

std::string changeWhere() { return " AND (? < 0 OR MODIFYSEQ = ?)"; }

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

}  // namespace qarv::modules
