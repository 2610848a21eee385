/*
 * Gives a request handler its log context, a pooled database connection it can hand back early,
 * and a reply made of named integers.
 */
#include "server/modules/inventory/request.h"

#include "server/modules/common/packet_writer.h"

namespace inventory {

qarv::packet::LogContext logFor(const char* command) {
  qarv::packet::LogContext log;
  log.tag = "INVENTORY";
  log.command = command;
  return log;
}

PooledConnection::PooledConnection(DbPool* pool, const qarv::packet::LogContext& log)
    : pool_(pool), conn_(db_get_connection(pool)) {
  if (!conn_) log.dbConnectionFailed(db_get_last_errno(nullptr), db_get_last_error(nullptr));
}

// Clearing conn_ makes a second call do nothing, so the connection is not handed back twice.
void PooledConnection::release() {
  if (conn_) db_free_connection(pool_, conn_);
  conn_ = nullptr;
}

void replyInts(const Request& req, const qarv::packet::LogContext& log, std::initializer_list<IntField> fields) {
  qarv::packet::PacketWriter w(log, 100);
  w.setReplyHeaderFor(req.packet);
  // A field that cannot be added ends the function before sendTo, so no partial reply is sent.
  for (const IntField& f : fields)
    if (!w.addInt(f.name, f.value)) return;
  w.sendTo(req.conn);
}

}  // namespace inventory
