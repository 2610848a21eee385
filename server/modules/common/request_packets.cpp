#include "server/modules/common/request_packets.h"

namespace qarv::packet {

MultiPacketRequest::MultiPacketRequest(const LogContext& log, wirelink_server* server, wirelink_conn* conn,
                                       const unsigned char* packet, int length, int recvTimeoutMs)
    : log_(log), server_(server), conn_(conn), first_(packet), firstLength_(length), timeoutMs_(recvTimeoutMs) {}

bool MultiPacketRequest::stopped() const { return server_ && wirelink_server_stopping(server_); }

MultiPacketRequest::Step MultiPacketRequest::next(const char* totalField, const char* numberField) {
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
  return Step::Packet;
}

}  // namespace qarv::packet
