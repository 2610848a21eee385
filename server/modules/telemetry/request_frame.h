#pragma once
// What every telemetry request handler shares: the request as the hub hands it, the pooled
// database connection, the operation-log record, single replies and paged list replies.

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/datavault/datavault.h"
#include "platform/wirelink/tcp.h"
#include "server/modules/common/frame_log.h"
#include "server/modules/common/packet_writer.h"

namespace telemetry {

inline constexpr const char* kLogTag = "TELEMETRY";

struct Request {
  wirelink_server* server = nullptr;
  wirelink_conn* conn = nullptr;
  DbPool* pool = nullptr;
  const unsigned char* packet = nullptr;
  int length = 0;
  qarv::packet::LogContext log;

  bool replyWanted() const { return packet[5] != 0; }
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

// One operation-log record of module 6 with text ids for OPERDESC and FAILREASON (0: empty).
void writeOperLog(DbConnection* conn, const Request& req, const std::string& login, int operDesc, bool success,
                  int failReason);

// A reply of named INTEGER fields in a buffer of bufferSize bytes.
void replyInts(const Request& req, int bufferSize, std::initializer_list<std::pair<const char*, int>> fields);
// A reply without a body: a list query that failed, which the client reads as a failure at once
// (an empty list is count 0 and number 0).
void replyFailure(const Request& req);

}  // namespace telemetry
