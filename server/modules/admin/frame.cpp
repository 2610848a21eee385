#include "server/modules/admin/frame.h"

#include "server/modules/common/packet_list.h"

namespace admin {

bool replyList(const Request& req, int perPacket, size_t count, const RecordWriter& write) {
  qarv::packet::ListReplyWriter list(req.log, req.packet, perPacket);
  return list.send(req.conn, count, write, qarv::packet::ListReplyWriter::Empty::SendZeroPacket);
}

bool commit(DbConnection* conn) {
  if (db_commit(conn) == 0) return true;
  db_rollback(conn);
  return false;
}

}  // namespace admin
