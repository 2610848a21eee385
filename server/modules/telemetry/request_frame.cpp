/*
 * Gives handlers what surrounds their own work: a connection borrowed from the request's pool,
 * replies under a header taken from the request packet, and the operation record.
 */
#include "server/modules/telemetry/request_frame.h"

#include "server/modules/common/oplog/oplog.h"
#include "server/modules/common/packet_header.h"

namespace telemetry {

PooledConnection::PooledConnection(const Request& req) : pool_(req.pool), conn_(db_get_connection(req.pool)) {
  // The failure is logged here, so a handler only has to test the object and return.
  if (!conn_) req.log.dbConnectionFailed(db_get_last_errno(nullptr), db_get_last_error(nullptr));
}

void PooledConnection::release() {
  if (conn_) db_free_connection(pool_, conn_);
  // Clearing the pointer makes a second release do nothing, which lets handlers give the
  // connection back before replying.
  conn_ = nullptr;
}

void writeOperLog(DbConnection* conn, const Request& req, const std::string& login, int operDesc, bool success,
                  int failReason) {
  GOperLog rec;
  rec.OPERATOR = login;
  rec.IPADDRESS = req.conn->peer_addr;
  rec.MODULEID = OPERLOG_MODULE_TELEMETRY;
  rec.OPERTIME = 0;  // now
  rec.OPERDESC = GOperLog::textId(operDesc);
  rec.RESULT = success ? 1 : 0;
  // A failReason of 0 means no reason, and FAILREASON then keeps its initial value.
  if (failReason) rec.FAILREASON = GOperLog::textId(failReason);
  rec.addOperLog(conn);  // a lost record does not change the outcome
}

void replyInts(const Request& req, int bufferSize, std::initializer_list<std::pair<const char*, int>> fields) {
  qarv::packet::PacketWriter w(req.log, bufferSize);
  w.setReplyHeaderFor(req.packet);
  for (const auto& [name, value] : fields)
    if (!w.addInt(name, value)) return;
  w.sendTo(req.conn);
}

void replyFailure(const Request& req) {
  qarv::packet::PacketWriter w(req.log, qarv::packet::kHeaderSize);
  w.setReplyHeaderFor(req.packet);
  w.sendTo(req.conn);
}

}  // namespace telemetry
