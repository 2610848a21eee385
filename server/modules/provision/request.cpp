/*
 * Gives the provisioning handlers the steps around their own work: a log context, a connection
 * borrowed from the pool, an entry in the operation log and a reply made of integers. A handler
 * tests the connection before using it, and can hand it back with release before it replies.
 */
#include "server/modules/provision/request.h"

#include "server/modules/common/oplog/oplog.h"
#include "server/modules/common/packet_writer.h"

namespace provision {

qarv::packet::LogContext logFor(const char* command) {
  qarv::packet::LogContext log;
  log.tag = "PROVISION";
  log.command = command;
  return log;
}

PooledConnection::PooledConnection(DbPool* pool, const qarv::packet::LogContext& log)
    : pool_(pool), conn_(db_get_connection(pool)) {
  if (!conn_) log.dbConnectionFailed(db_get_last_errno(nullptr), db_get_last_error(nullptr));
}

// Clearing the pointer makes a second call do nothing, so the connection goes back to the pool
// once.
void PooledConnection::release() {
  if (conn_) db_free_connection(pool_, conn_);
  conn_ = nullptr;
}

void writeOperLog(DbConnection* conn, const OperLogSource& source, const std::string& operDesc, int result,
                  const std::string& failReason) {
  GOperLog record;
  record.OPERATOR = source.login;
  record.IPADDRESS = source.address;
  record.MODULEID = OPERLOG_MODULE_PROVISION;
  record.OPERTIME = source.time;
  record.OPERDESC = operDesc;
  record.RESULT = result;
  record.FAILREASON = failReason;
  record.addOperLog(conn);
}

void replyInts(const Request& req, const qarv::packet::LogContext& log, int bufferSize,
               std::initializer_list<IntField> fields) {
  qarv::packet::PacketWriter w(log, bufferSize);
  w.setReplyHeaderFor(req.packet);
  for (const IntField& f : fields) {
    // One field that cannot be added drops the whole reply.
    if (!w.addInt(f.name, f.value)) return;
  }
  w.sendTo(req.conn);
}

}  // namespace provision
