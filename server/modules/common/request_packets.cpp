#include "server/modules/common/request_packets.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/datavault/bind.h"
#include "server/modules/common/module_frame.h"

namespace qarv::packet {

MultiPacketRequest::MultiPacketRequest(const LogContext& log, wirelink_server* server, wirelink_conn* conn,
                                       const unsigned char* packet, int length, int recvTimeoutMs)
    : log_(log), server_(server), conn_(conn), first_(packet), firstLength_(length), timeoutMs_(recvTimeoutMs) {}

bool MultiPacketRequest::stopped() const { return server_ && wirelink_server_stopping(server_); }

bool MultiPacketRequest::bound(const qarv::modules::ModuleRequest& req, int packets, long long items) {
  bounded_ = &req;
  mostPackets_ = packets;
  mostItems_ = items;
  return withinBound();
}

bool MultiPacketRequest::boundByRows(const qarv::modules::ModuleRequest& req, const char* countSql, long long least) {
  long long rows = -1;
  {
    qarv::modules::PooledConnection db(req.pool, log_);
    if (!db) return false;
    if (db_query(db.get(), countSql) == 0 && db_move_next_row(db.get()) == 0) rows = db_field_int64(db.get(), 1);
    if (rows < 0) log_.note("counting failed : [%d] {%s}.", db_get_last_errno(db.get()), db_get_last_error(db.get()));
    db_release_result(db.get());
    db_rollback(db.get());  // only read
  }
  if (rows < 0) return false;
  const long long most = std::max(rows, least);
  return bound(req, static_cast<int>(std::min<long long>(most, INT32_MAX)), most);
}

bool MultiPacketRequest::take(long long n) {
  items_ += n;
  return withinBound();
}

bool MultiPacketRequest::withinBound() {
  if (refused_) return false;
  if (!bounded_ || (total_ <= mostPackets_ && items_ <= mostItems_)) return true;
  refused_ = true;
  const std::string what = total_ > mostPackets_ ? std::to_string(total_) + " packets announced, at most " +
                                                       std::to_string(mostPackets_)
                                                 : "more than " + std::to_string(mostItems_) + " items";
  qarv::modules::refuseOversized(*bounded_, log_, what, replyWanted());
  return false;
}

MultiPacketRequest::Step MultiPacketRequest::next(const char* totalField, const char* numberField) {
  if (refused_) return Step::Refused;
  if (done_) return Step::Done;
  if (stopped()) return Step::Stopped;
  const unsigned char* packet = first_;
  int length = firstLength_;
  if (packets_ > 0) {
    if (isLast()) {
      done_ = true;
      return Step::Done;
    }
    int n = conn_ ? wirelink_tcp_recv_server_data(server_, conn_->handle, buf_, timeoutMs_) : 0;
    if (stopped()) return Step::Stopped;
    if (n <= kHeaderSize) {
      log_.recvFailed();
      return Step::Failed;
    }
    packet = buf_;
    length = n;
  }
  current_ = packet;
  reader_.emplace(log_, packet, length);
  int total = 0, number = 0;
  if (!reader_->readInt(totalField, total) || !reader_->readInt(numberField, number)) return Step::Failed;
  // Packets come in order and agree on their total; anything else is not the rest of this request.
  bool inOrder = packets_ == 0 ? ((number == 1 && total >= 1) || (number == 0 && total == 0))
                               : (total == total_ && number == number_ + 1);
  if (!inOrder) {
    log_.note("packet %d of %d out of order.", number, total);
    return Step::Failed;
  }
  total_ = total;
  number_ = number;
  ++packets_;
  if (!withinBound()) return Step::Refused;
  return Step::Packet;
}

}  // namespace qarv::packet
