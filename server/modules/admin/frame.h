#pragma once
// What every administration request handler shares: the request as the hub hands it, the pooled
// database connection, reading the request's fields (texts come as OCTET STRING or BIT STRING,
// optional ones as NULL), single replies and list replies.

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/datavault/datavault.h"
#include "platform/wirelink/tcp.h"
#include "server/modules/common/frame_log.h"
#include "server/modules/common/packet_reader.h"
#include "server/modules/common/packet_writer.h"

namespace admin {

inline constexpr const char* kLogTag = "ADMIN";

struct Request {
  wirelink_server* server = nullptr;
  wirelink_conn* conn = nullptr;
  DbPool* pool = nullptr;
  const unsigned char* packet = nullptr;
  int length = 0;
  qarv::packet::LogContext log;
  // A change request is answered only when header byte 5 (reply wanted) is not 0.
  bool changeRequest = false;

  bool replyWanted() const { return packet[5] != 0; }
  // The client's address as the hub saw it, cut to what the session and log columns hold.
  std::string peerAddress() const;
};

// A connection taken from the pool for one request, given back at the latest when the handler ends.
class PooledConnection {
 public:
  // Logs "<Command> db_get_connection failed : [%d] {%s}." when the pool gives none.
  explicit PooledConnection(const Request& req);
  ~PooledConnection() { release(); }
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;

  DbConnection* get() const { return conn_; }
  explicit operator bool() const { return conn_ != nullptr; }
  void release();

 private:
  DbPool* pool_;
  DbConnection* conn_;
};

// The request's fields in order. The first field that cannot be read logs
// "<Command> asn_parse_<kind> '<Field>' failed : <text>" and every later read fails too.
class BodyReader {
 public:
  BodyReader(const qarv::packet::LogContext& log, const unsigned char* packet, int length);
  BodyReader(const Request& req) : BodyReader(req.log, req.packet, req.length) {}

  bool readInt(const char* field, int& value);
  // An OCTET STRING of at most maxChars bytes.
  bool readText(const char* field, std::string& value, int maxChars);
  // A BIT STRING text of at most maxChars bytes, taken up to its first zero byte.
  bool readBitText(const char* field, std::string& value, int maxChars);
  // NULL for an empty text, else a BIT STRING (an OCTET STRING is taken as well).
  bool readNullOrBitText(const char* field, std::string& value, int maxChars);

 private:
  bool failed(const char* operation, const char* field);

  qarv::packet::LogContext log_;
  qarv::packet::FieldReader reader_;  // logs nothing itself: the failure texts are written here
  bool failed_ = false;
};

// A single reply of named INTEGER fields in a buffer of bufferSize bytes; nothing for a change
// request that wants no reply.
void replyInts(const Request& req, int bufferSize, std::initializer_list<std::pair<const char*, int>> fields);
// A reply without a body: a list query that failed, which the client reads as a failure at once
// (an empty list is one packet "0 of 0").
void replyFailure(const Request& req);

// A list reply of `count` records, at most perPacket a packet; an empty list is one packet "0 of 0".
using RecordWriter = std::function<bool(qarv::packet::PacketWriter& packet, size_t index)>;
bool replyList(const Request& req, int perPacket, size_t count, const RecordWriter& write);

// Commits, or rolls back when the commit fails; true when committed.
bool commit(DbConnection* conn);

}  // namespace admin
