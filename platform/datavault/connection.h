#pragma once
// Inner state of pools and connections (not for the layer's callers).
#include <mysql.h>

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/datavault/datavault.h"

namespace dv::detail {

struct ConnectParams {
  std::string database, host, user, password;
  unsigned port = 0;
};

// A server-side prepared statement kept for reuse, with the buffers its rows are read into.
struct CachedStatement {
  std::string sql;
  MYSQL_STMT* stmt = nullptr;
  unsigned paramCount = 0;
  // Result columns, all read as text.
  std::vector<MYSQL_BIND> columns;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls, errors;
  std::vector<std::vector<char>> buffers;
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Prepared statements of one connection, least recently used first out.
class StatementCache {
 public:
  static constexpr size_t kCapacity = 128;
  CachedStatement* find(std::string_view sql);
  // Takes ownership; may close the least recently used statement.
  CachedStatement* add(std::unique_ptr<CachedStatement> st);
  void remove(CachedStatement* st);
  void clear();
  ~StatementCache() { clear(); }

 private:
  std::list<std::unique_ptr<CachedStatement>> order_;  // front: most recently used
  std::unordered_map<std::string, std::list<std::unique_ptr<CachedStatement>>::iterator, StringHash,
                     std::equal_to<>>
      index_;
};

}  // namespace dv::detail

struct DbConnection {
  DbPool* pool = nullptr;
  const dv::detail::ConnectParams* params = nullptr;
  MYSQL* mysql = nullptr;
  bool broken = false;     // the server dropped us; connect again at next use
  bool txnOpen = false;    // a change ran since the last commit or rollback
  bool readOpen = false;   // a statement ran since then (its snapshot and table locks are held)
  bool inUse = false;

  int lastErrno = 0;
  std::string lastError;
  long long lastInsertId = 0;
  long long affectedRows = 0;

  // Current result: either a text-protocol result or a prepared statement's stored rows.
  MYSQL_RES* res = nullptr;
  MYSQL_ROW row = nullptr;
  unsigned long* rowLengths = nullptr;
  dv::detail::CachedStatement* stmtResult = nullptr;
  bool stmtRow = false;
  unsigned fieldCount = 0;

  dv::detail::StatementCache statements;
};

struct DbPool {
  dv::detail::ConnectParams params;
  std::mutex mutex;
  std::condition_variable freed;
  std::vector<std::unique_ptr<DbConnection>> connections;
  std::vector<DbConnection*> idle;
  bool closed = false;
  int waitMs = 5000;
};

namespace dv::detail {

// Errors: kept on the connection (when given) and on the calling thread.
void setError(DbConnection* conn, int code, const std::string& text);
void setErrorFrom(DbConnection* conn, MYSQL* mysql);
void setErrorFrom(DbConnection* conn, MYSQL_STMT* stmt);
void clearError(DbConnection* conn);

// True for the errors that mean the server connection is gone.
bool isConnectionLost(int code);
// Opens (or opens again) the connection's server link. false on failure (error set).
bool connect(DbConnection* conn);
void disconnect(DbConnection* conn);
// Makes the connection usable before a statement: reconnects a broken one unless it held
// uncommitted changes. false on failure (error set).
bool ensureUsable(DbConnection* conn);
// After a failed statement with a lost connection: true when the caller may retry it once on a
// new link (nothing uncommitted was lost); otherwise marks the connection broken.
bool recoverForRetry(DbConnection* conn);

}  // namespace dv::detail
