#pragma once
// What every request handler of the module gets, and the pieces of the handler frame they share.

#include <initializer_list>
#include <string>

#include "platform/datavault/datavault.h"
#include "platform/wirelink/tcp.h"
#include "server/modules/common/frame_log.h"

namespace inventory {

struct Request {
  wirelink_server* server = nullptr;  // for handlers that read further packets
  wirelink_conn* conn = nullptr;      // replies go back on it
  DbPool* pool = nullptr;
  const unsigned char* packet = nullptr;  // header first
  int length = 0;

  // Header byte 5: a change request is answered only when it is set.
  bool replyWanted() const { return length > 5 && packet[5] != 0; }
  std::string peerAddress() const { return conn ? conn->peer_addr : ""; }
};

using Handler = void (*)(const Request&);

// Log entries of a handler: module tag "INVENTORY" and the handler's command name.
qarv::packet::LogContext logFor(const char* command);

// A connection of the pool for one handler, given back when it goes. A pool that gives none logs
// "<Command> db_get_connection failed : [%d] {%s}.".
class PooledConnection {
 public:
  PooledConnection(DbPool* pool, const qarv::packet::LogContext& log);
  ~PooledConnection() { release(); }
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;

  explicit operator bool() const { return conn_ != nullptr; }
  DbConnection* get() const { return conn_; }
  void release();

 private:
  DbPool* pool_;
  DbConnection* conn_;
};

// Replies with INTEGER fields in a zero-filled 100-byte buffer (what the clients receive single replies
// into); a field that cannot be written logs and nothing is sent.
struct IntField {
  const char* name;
  int value;
};
void replyInts(const Request& req, const qarv::packet::LogContext& log, std::initializer_list<IntField> fields);

// Text buffer sizes of the request fields, terminating zero included.
constexpr int kLoginSize = 101;
constexpr int kDeviceTextSize = 257;

}  // namespace inventory
