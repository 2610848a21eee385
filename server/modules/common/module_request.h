#pragma once
// The handler frame that every server module shares: the request as the hub hands it, with the
// operator that the access check found acting for it; the pooled database connection; small integer
// replies; and the operation-log record of a change.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/datavault/datavault.h"
#include "platform/wirelink/tcp.h"
#include "platform/wirelink/frame_log.h"
#include "platform/wirelink/packet_reader.h"
#include "server/modules/common/oplog/oplog.h"

namespace qarv::modules {

// The present time in seconds since 1970-01-01 UTC.
int64_t now();

// The operator on whose behalf a request runs: the session that the access check accepted.
struct ActingOperator {
  int sessionId = 0;   // t_onlineoperator.ID
  int operatorId = 0;  // t_operator.ID
  std::string loginName;
  bool ended = false;  // an administrator ended the session; only its keep-alive gets through
  bool accountRemoved = false;  // ended because the operator's account was deleted
};

struct ModuleRequest {
  wirelink_server* server = nullptr;      // for handlers that read further packets
  wirelink_conn* conn = nullptr;          // the packet's connection; replies go back on it
  DbPool* pool = nullptr;
  const unsigned char* packet = nullptr;  // header first
  int length = 0;
  qarv::packet::LogContext log;           // module tag and the message's name
  bool changeRequest = false;             // answered only when the request wants a reply
  int operLogModule = 0;                  // MODULEID of this module's operation-log records
  ActingOperator actor;                   // filled by the access check before the handler runs

  // Header byte 5: the sender wants a reply.
  bool replyWanted() const { return packet && length > 5 && packet[5] != 0; }
  // The client's address as the hub saw it, cut to what the session and log columns hold.
  std::string peerAddress() const;
  // The TCP port from which the client connected, 0 without a connection.
  int peerPort() const { return conn ? conn->peer_port : 0; }
  // A reader of the request's fields from byte 8 on, logging under the request's log context.
  qarv::packet::FieldReader reader() const { return qarv::packet::FieldReader(log, packet, length); }
};

// A connection of the pool for one request (or one step of a program), given back at the latest when
// it goes. With a log context, a pool that gives none logs
// "<Command> db_get_connection failed : [%d] {%s}." and counts it for the calling thread: the request
// frame answers a request whose handler found no connection and sent nothing (module_frame.h).
class PooledConnection {
 public:
  explicit PooledConnection(const ModuleRequest& req) : PooledConnection(req.pool, req.log) {}
  PooledConnection(DbPool* pool, const qarv::packet::LogContext& log);
  explicit PooledConnection(DbPool* pool);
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

// Connections the pools refused the calling thread's requests so far.
long refusedConnectionsOfThisThread();

// A turn at building a list that may hold a whole large table (the device list of hundreds of thousands
// of devices): such a list holds a pooled connection while it reads, and every record in memory until
// its last packet is sent. At most half the pool's connections (1 to kMostAtOnce) go to such lists at
// once; the others wait their turn (first come, first served) before they take a connection, without a
// time limit, so that a crowd of them slows down instead of starving the pool (a request that waits for a connection longer than
// the pool's wait fails) and the hub's memory.
class LargeListTurn {
 public:
  static constexpr int kMostAtOnce = 8;
  explicit LargeListTurn(DbPool* pool);
  ~LargeListTurn();
  LargeListTurn(const LargeListTurn&) = delete;
  LargeListTurn& operator=(const LargeListTurn&) = delete;
  // How many such lists a pool of `poolSize` connections builds at once.
  static int atOnce(int poolSize);
  // Lists being built now, and waiting their turn, for tests.
  static int building();
  static int waiting();
};

// A reply of named INTEGER fields in a zero-filled buffer of bufferSize bytes; nothing for a change
// request that wants no reply. A field that cannot be written logs and nothing is sent.
struct IntField {
  const char* name;
  int value;
};
void replyInts(const ModuleRequest& req, int bufferSize, std::initializer_list<IntField> fields);
void replyInts(const ModuleRequest& req, const qarv::packet::LogContext& log, int bufferSize,
               std::initializer_list<IntField> fields);
// A reply without a body: a list query that failed, which the clients read as a failure at once
// (an empty list is one packet "0 of 0").
void replyFailure(const ModuleRequest& req);

// One operation-log record of the request's module: OPERATOR is the acting operator of the checked
// session, IPADDRESS the client's address, OPERTIME now. operDesc and failReason are in the text-id
// form (GOperLog::textId); failReason stays empty on success. A record that cannot be stored is lost.
// The record comes back (ID 0 when it was lost), so that an outcome learned later can be written into it.
GOperLog writeOperLog(DbConnection* conn, const ModuleRequest& req, const std::string& operDesc, bool success,
                      const std::string& failReason = {}, int64_t time = 0);
// The same with bare text ids (0: empty).
void writeOperLog(DbConnection* conn, const ModuleRequest& req, int operDesc, bool success, int failReason = 0);
// The same with the description's arguments; the failure reason is used only on failure.
GOperLog writeOperLog(DbConnection* conn, const ModuleRequest& req, int operDesc,
                      std::initializer_list<std::string_view> args, bool success, int failReason);
// What a record names by id (the first column of the one-row SELECT `sql` bound to the id), "#id"
// when no row has the id.
std::string operLogSubject(DbConnection* conn, const char* sql, int id);

}  // namespace qarv::modules
