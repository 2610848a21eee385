#pragma once
// What every request handler of the module gets, and the pieces of the handler frame they share:
// the log context, the pooled connection, the operation-log record and the small replies.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/datavault/datavault.h"
#include "platform/wirelink/tcp.h"
#include "server/modules/common/frame_log.h"

namespace provision {

struct Request {
  wirelink_server* server = nullptr;  // for handlers that read further packets
  wirelink_conn* conn = nullptr;      // the packet's connection; replies go back on it
  DbPool* pool = nullptr;
  const unsigned char* packet = nullptr;  // header first
  int length = 0;

  // Header byte 5 of the packet.
  bool replyWanted() const { return length > 5 && packet[5] != 0; }
  std::string peerAddress() const { return conn ? conn->peer_addr : ""; }
};

using Handler = void (*)(const Request&);

// Log entries of a handler: module tag "PROVISION" and the handler's command name.
qarv::packet::LogContext logFor(const char* command);

// A connection of the pool for one handler; given back when it goes. A pool that gives none logs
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

// Who made a change, from where and when: the fields every operation-log record of a request shares.
struct OperLogSource {
  std::string login;
  std::string address;
  int64_t time = 0;
};

// Writes one operation-log record of this module; a record that cannot be stored is lost.
void writeOperLog(DbConnection* conn, const OperLogSource& source, const std::string& operDesc, int result,
                  const std::string& failReason);

// Sends a reply of INTEGER fields in a zero-filled buffer of `bufferSize` bytes; a field that cannot
// be written logs and nothing is sent.
struct IntField {
  const char* name;
  int value;
};
void replyInts(const Request& req, const qarv::packet::LogContext& log, int bufferSize,
               std::initializer_list<IntField> fields);

}  // namespace provision
