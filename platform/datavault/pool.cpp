// Pools, connecting, errors.
#include <errmsg.h>
#include <mysqld_error.h>

#include <chrono>
#include <mutex>

#include "platform/datavault/connection.h"

using namespace dv::detail;

namespace {

// Last failure on this thread, kept for calls that have no connection to hold it, such as a failed
// db_open. clearError leaves it alone, so a later success does not reset it.
thread_local int tlErrno = 0;
thread_local std::string tlError;

std::once_flag libraryStarted;
// Guards only the list of pools; each pool's own mutex guards its idle list. db_destory takes this
// one first and then the pool's, so never take them the other way round.
std::mutex poolsMutex;
// Pools live until db_destory so that a handle used after db_close is still safe to test.
std::vector<std::unique_ptr<DbPool>> pools;

void startLibrary() {
  std::call_once(libraryStarted, [] { mysql_library_init(0, nullptr, nullptr); });
}

const char* orEmpty(const char* s) { return s ? s : ""; }

}  // namespace

namespace dv::detail {

void setError(DbConnection* conn, int code, const std::string& text) {
  tlErrno = code;
  tlError = text;
  if (conn) {
    conn->lastErrno = code;
    conn->lastError = text;
  }
}

void setErrorFrom(DbConnection* conn, MYSQL* mysql) {
  setError(conn, static_cast<int>(mysql_errno(mysql)), mysql_error(mysql));
}

void setErrorFrom(DbConnection* conn, MYSQL_STMT* stmt) {
  setError(conn, static_cast<int>(mysql_stmt_errno(stmt)), mysql_stmt_error(stmt));
}

void clearError(DbConnection* conn) {
  conn->lastErrno = 0;
  conn->lastError.clear();
}

bool isConnectionLost(int code) {
  switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_CONNECTION_ERROR:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
      return true;
    default:
      return false;
  }
}

// Result and prepared statements go before the link they belong to. The flags stay as they were,
// so txnOpen still tells ensureUsable that changes were lost.
void disconnect(DbConnection* conn) {
  db_release_result(conn);
  conn->statements.clear();
  if (conn->mysql) mysql_close(conn->mysql);
  conn->mysql = nullptr;
}

bool connect(DbConnection* conn) {
  disconnect(conn);
  MYSQL* m = mysql_init(nullptr);
  if (!m) {
    setError(conn, CR_OUT_OF_MEMORY, "out of memory");
    return false;
  }
  unsigned connectTimeout = 5;
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  const ConnectParams& p = *conn->params;
  // Found rows: an UPDATE counts the rows it matched, so "no such row" needs no SELECT of its own.
  if (!mysql_real_connect(m, p.host.c_str(), p.user.c_str(), p.password.c_str(), p.database.c_str(), p.port,
                          nullptr, CLIENT_FOUND_ROWS) ||
      mysql_autocommit(m, 0) != 0) {
    // The error text lives in the handle, so it is copied before mysql_close frees it.
    setErrorFrom(conn, m);
    mysql_close(m);
    conn->broken = true;
    return false;
  }
  conn->mysql = m;
  conn->broken = false;
  // A new session has no transaction. Because this wipes the record of lost changes, ensureUsable
  // and recoverForRetry test txnOpen before they connect.
  conn->txnOpen = false;
  conn->readOpen = false;
  return true;
}

bool ensureUsable(DbConnection* conn) {
  if (conn->mysql && !conn->broken) return true;
  // Reconnecting here would let the rest of a transaction run and commit without its first part,
  // so statements are refused while txnOpen stays set.
  if (conn->txnOpen) {
    setError(conn, CR_SERVER_LOST, "connection to the database lost; uncommitted changes were rolled back");
    return false;
  }
  return connect(conn);
}

// The failed statement's error must already be on the connection: it is saved here because a
// failing connect overwrites it.
bool recoverForRetry(DbConnection* conn) {
  conn->broken = true;
  if (conn->txnOpen) return false;
  int code = conn->lastErrno;
  std::string text = conn->lastError;
  if (connect(conn)) return true;
  // Keep the first error: it says why the statement failed.
  setError(conn, code, text);
  return false;
}

}  // namespace dv::detail

extern "C" {

int db_init(int) {
  startLibrary();
  return 1;
}

void db_destory(void) {
  std::lock_guard lock(poolsMutex);
  for (auto& p : pools) {
    db_close(p.get());
    // db_close disconnects only idle connections; this also ends those still taken. For the idle
    // ones the link is already null and is not closed twice.
    for (auto& c : p->connections) disconnect(c.get());
  }
  pools.clear();
  mysql_library_end();
}

DbPool* db_open(int, int, int size, const char* database, const char* host, int port, const char* user,
                const char* password) {
  startLibrary();
  if (size <= 0 || port < 0) {
    setError(nullptr, CR_UNKNOWN_ERROR, "invalid pool size or port");
    return nullptr;
  }
  auto pool = std::make_unique<DbPool>();
  pool->params = {orEmpty(database), orEmpty(host), orEmpty(user), orEmpty(password), static_cast<unsigned>(port)};
  for (int i = 0; i < size; ++i) {
    auto c = std::make_unique<DbConnection>();
    c->pool = pool.get();
    // Points into the pool object, which stays at its heap address when the owning pointer moves
    // into the list.
    c->params = &pool->params;
    if (!connect(c.get())) {
      // The thread's error names the cause; keep it while closing the others.
      int code = tlErrno;
      std::string text = tlError;
      // Destroying a DbConnection does not close its MYSQL link, so those already opened are
      // closed by hand.
      for (auto& open : pool->connections) disconnect(open.get());
      setError(nullptr, code, text);
      return nullptr;
    }
    pool->idle.push_back(c.get());
    pool->connections.push_back(std::move(c));
  }
  DbPool* handle = pool.get();
  std::lock_guard lock(poolsMutex);
  pools.push_back(std::move(pool));
  return handle;
}

void db_close(DbPool* pool) {
  if (!pool) return;
  std::lock_guard lock(pool->mutex);
  if (pool->closed) return;
  pool->closed = true;
  for (DbConnection* c : pool->idle) disconnect(c);
  pool->idle.clear();
  // Wakes every waiter, since closed satisfies their condition: they get null at once instead of
  // sleeping out the wait time.
  pool->freed.notify_all();
}

void db_set_connection_wait(DbPool* pool, int milliseconds) {
  if (!pool) return;
  std::lock_guard lock(pool->mutex);
  pool->waitMs = milliseconds < 0 ? 0 : milliseconds;
}

DbConnection* db_get_connection(DbPool* pool) {
  if (!pool) {
    setError(nullptr, CR_UNKNOWN_ERROR, "no database pool");
    return nullptr;
  }
  std::unique_lock lock(pool->mutex);
  // Tested before any sleep, so a wait of 0 ms still takes a connection that is idle now.
  auto ready = [pool] { return pool->closed || !pool->idle.empty(); };
  if (!pool->freed.wait_for(lock, std::chrono::milliseconds(pool->waitMs), ready)) {
    setError(nullptr, CR_UNKNOWN_ERROR,
             "no free database connection within " + std::to_string(pool->waitMs) + " ms");
    return nullptr;
  }
  if (pool->closed) {
    setError(nullptr, CR_UNKNOWN_ERROR, "database pool closed");
    return nullptr;
  }
  // Last returned, first taken: under light load the same connection serves again, with its cached
  // statements.
  DbConnection* c = pool->idle.back();
  pool->idle.pop_back();
  c->inUse = true;
  return c;
}

DbConnection* db_connect_apart(DbConnection* like) {
  if (!like || !like->params) return nullptr;
  auto conn = std::make_unique<DbConnection>();
  // Borrowed from the owner of `like`, so this connection must not connect again after db_destory.
  // Its pool stays null, which makes db_free_connection ignore it.
  conn->params = like->params;
  if (!dv::detail::connect(conn.get())) return nullptr;
  return conn.release();
}

void db_close_apart(DbConnection* conn) {
  if (!conn) return;
  dv::detail::disconnect(conn);
  delete conn;
}

int db_pool_size(DbPool* pool) {
  if (!pool) return 0;
  std::lock_guard lock(pool->mutex);
  return static_cast<int>(pool->connections.size());
}

void db_free_connection(DbPool* pool, DbConnection* conn) {
  if (!pool || !conn || conn->pool != pool) return;
  {
    // The lock is dropped again for the rollback, a server round trip that would otherwise block
    // the whole pool. Until it is back in idle, no other caller can be handed this connection.
    std::lock_guard lock(pool->mutex);
    if (!conn->inUse) return;  // given back twice
  }
  db_release_result(conn);
  // End whatever the user left open: uncommitted changes, and the read snapshot and table locks
  // that a plain SELECT holds while automatic commit is off.
  if (conn->txnOpen || conn->readOpen) db_rollback(conn);
  std::lock_guard lock(pool->mutex);
  conn->inUse = false;
  // The pool was closed while this connection was out, so its link ends here instead of going back
  // to idle.
  if (pool->closed) {
    disconnect(conn);
    return;
  }
  pool->idle.push_back(conn);
  pool->freed.notify_one();
}

int db_get_last_errno(DbConnection* conn) { return conn ? conn->lastErrno : tlErrno; }

bool db_server_away(int errnum) {
  switch (errnum) {
    case CR_CONN_HOST_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_HANDSHAKE_ERR:
    // The server answered but has no connection slot left, which counts as away too.
    case ER_CON_COUNT_ERROR:
      return true;
    default:
      return dv::detail::isConnectionLost(errnum);
  }
}

const char* db_get_last_error(DbConnection* conn) { return conn ? conn->lastError.c_str() : tlError.c_str(); }

}  // extern "C"
