#include "server/modules/admin/frame.h"

#include <cstring>

#include "server/modules/common/packet_header.h"
#include "server/modules/common/packet_list.h"

namespace admin {

namespace {
// LOGINIP is read into 50-byte buffers by its readers (terminating zero included).
constexpr size_t kAddressChars = 49;
}  // namespace

std::string Request::peerAddress() const {
  std::string address = conn ? conn->peer_addr : "";
  if (address.size() > kAddressChars) address.resize(kAddressChars);
  return address;
}

PooledConnection::PooledConnection(const Request& req) : pool_(req.pool), conn_(db_get_connection(req.pool)) {
  if (!conn_) req.log.dbConnectionFailed(db_get_last_errno(nullptr), db_get_last_error(nullptr));
}

void PooledConnection::release() {
  if (conn_) db_free_connection(pool_, conn_);
  conn_ = nullptr;
}

BodyReader::BodyReader(const qarv::packet::LogContext& log, const unsigned char* packet, int length)
    : log_(log), reader_(qarv::packet::LogContext{nullptr, log.command}, packet, length) {}

bool BodyReader::failed(const char* operation, const char* field) {
  failed_ = true;
  log_.codecFailed(operation, field, reader_.errorText());
  return false;
}

bool BodyReader::readInt(const char* field, int& value) {
  if (failed_) return false;
  return reader_.readInt(field, value) || failed("asn_parse_int", field);
}

bool BodyReader::readText(const char* field, std::string& value, int maxChars) {
  if (failed_) return false;
  return reader_.readString(field, value, maxChars + 1) || failed("asn_parse_string", field);
}

bool BodyReader::readBitText(const char* field, std::string& value, int maxChars) {
  if (failed_) return false;
  unsigned char buf[qarv::packet::kMaxPacket];
  int size = 0;
  int capacity = maxChars < static_cast<int>(sizeof buf) ? maxChars : static_cast<int>(sizeof buf);
  if (!reader_.readBitString(field, buf, capacity, size)) return failed("asn_parse_bitstring", field);
  const void* zero = std::memchr(buf, 0, static_cast<size_t>(size));
  value.assign(reinterpret_cast<const char*>(buf),
               zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - buf) : static_cast<size_t>(size));
  return true;
}

bool BodyReader::readNullOrBitText(const char* field, std::string& value, int maxChars) {
  if (failed_) return false;
  // A NULL or an OCTET STRING reads through a copy; otherwise the same place holds the BIT STRING.
  qarv::packet::FieldReader probe = reader_;
  if (probe.readNullOrString(field, value, maxChars + 1)) {
    reader_ = probe;
    return true;
  }
  return readBitText(field, value, maxChars);
}

void replyInts(const Request& req, int bufferSize, std::initializer_list<std::pair<const char*, int>> fields) {
  if (req.changeRequest && !req.replyWanted()) return;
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
