// Running statements: plain text and bound values, commit and rollback.
#include <errmsg.h>
#include <mysqld_error.h>

#include <cstring>

#include "platform/datavault/connection.h"

using namespace dv::detail;

namespace {

// Query keeps the rows for reading, Exec throws away any that come back.
enum class Mode { Query, Exec };

// Starting size for each column of a bound query; fetchStatementRow enlarges a buffer when a
// longer value arrives.
constexpr size_t kFirstColumnBuffer = 64;

// Common start of both paths. After it returns true no result is current and the connection is
// marked as having a read open.
bool startStatement(DbConnection* c, const char* sql) {
  if (!c) {
    setError(nullptr, CR_UNKNOWN_ERROR, "no database connection");
    return false;
  }
  // Comes before any preparing, because stmtResult points into the statement cache and a new
  // statement may push that entry out.
  db_release_result(c);
  if (!sql) {
    setError(c, CR_UNKNOWN_ERROR, "no statement");
    return false;
  }
  if (!ensureUsable(c)) return false;
  c->readOpen = true;
  return true;
}

// Called for each statement without result columns, even one that touched no row. txnOpen is what
// lets db_commit tell a lost change from a lost read.
void noteChange(DbConnection* c, long long affected, long long insertId) {
  c->affectedRows = affected;
  c->lastInsertId = insertId;
  c->txnOpen = true;
}

// After a failed attempt: true when the statement may run once more on a new link.
bool retryAfter(DbConnection* c, int attempt) {
  if (!isConnectionLost(c->lastErrno)) return false;
  // Only the first attempt may recover. A second loss, or a recovery that fails, marks the link
  // broken, and commit and rollback then no longer send anything on it.
  if (attempt == 0 && recoverForRetry(c)) return true;
  c->broken = true;
  return false;
}

// Sends the text at most twice, since retryAfter agrees only after attempt 0. Rows are stored on
// the client at once, which is what row counts and rewinding rely on.
int runText(DbConnection* c, const char* sql, Mode mode) {
  if (!startStatement(c, sql)) return 1;
  const size_t length = std::strlen(sql);
  for (int attempt = 0;; ++attempt) {
    if (mysql_real_query(c->mysql, sql, length) == 0) {
      // No columns means the statement is complete. With columns, a null from the store below is a
      // failure and falls through to the error handling.
      unsigned fields = mysql_field_count(c->mysql);
      if (fields == 0) {
        noteChange(c, static_cast<long long>(mysql_affected_rows(c->mysql)),
                   static_cast<long long>(mysql_insert_id(c->mysql)));
        clearError(c);
        return 0;
      }
      if (MYSQL_RES* r = mysql_store_result(c->mysql)) {
        if (mode == Mode::Exec) {
          // Even unwanted rows have to be read and freed, or the next command on this link would
          // be refused as out of sync.
          mysql_free_result(r);
        } else {
          c->res = r;
          c->fieldCount = fields;
        }
        clearError(c);
        return 0;
      }
    }
    setErrorFrom(c, c->mysql);
    if (!retryAfter(c, attempt)) return 1;
  }
}

// --- bound values -----------------------------------------------------------------------------

CachedStatement* prepared(DbConnection* c, std::string_view sql) {
  // A hit skips the round trip to the server. A statement that fails to prepare is closed and not
  // cached, so the next call tries it afresh.
  if (CachedStatement* st = c->statements.find(sql)) return st;
  MYSQL_STMT* s = mysql_stmt_init(c->mysql);
  if (!s) {
    setErrorFrom(c, c->mysql);
    return nullptr;
  }
  if (mysql_stmt_prepare(s, sql.data(), sql.size()) != 0) {
    // The error has to be taken first, because closing frees the handle that holds it.
    setErrorFrom(c, s);
    mysql_stmt_close(s);
    return nullptr;
  }
  auto st = std::make_unique<CachedStatement>();
  st->sql = sql;
  st->stmt = s;
  st->paramCount = mysql_stmt_param_count(s);
  return c->statements.add(std::move(st));
}

// Binds the values and executes. The library copies the bindings and reads the values during
// the execution, so they may live on this stack frame.
bool bindAndExecute(DbConnection* c, CachedStatement* st, const DbParam* params, int count) {
  // The library reads as many bindings as the statement has placeholders, whatever the caller
  // passed, so a short array would be read past its end. runBound has already refused negative
  // counts.
  if (static_cast<unsigned>(count) != st->paramCount) {
    setError(c, CR_PARAMS_NOT_BOUND,
             "statement takes " + std::to_string(st->paramCount) + " values, " + std::to_string(count) + " given");
    return false;
  }
  constexpr int kOnStack = 16;
  MYSQL_BIND stackBinds[kOnStack];
  unsigned long stackLengths[kOnStack];
  // Declared at function level because the bindings point into them until the execution is over.
  // Up to 16 values need no heap memory; the 17th switches both arrays.
  std::vector<MYSQL_BIND> heapBinds;
  std::vector<unsigned long> heapLengths;
  MYSQL_BIND* binds = stackBinds;
  unsigned long* lengths = stackLengths;
  if (count > kOnStack) {
    heapBinds.resize(count);
    heapLengths.resize(count);
    binds = heapBinds.data();
    lengths = heapLengths.data();
  }
  // Fields left unset below must be zero, as the library would otherwise follow stray pointers
  // such as length or is_null.
  if (count > 0) std::memset(binds, 0, sizeof(MYSQL_BIND) * count);
  for (int i = 0; i < count; ++i) {
    const DbParam& p = params[i];
    MYSQL_BIND& b = binds[i];
    switch (p.type) {
      case DB_PARAM_INT64:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = const_cast<long long*>(&p.int_value);
        break;
      case DB_PARAM_DOUBLE:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = const_cast<double*>(&p.double_value);
        break;
      case DB_PARAM_TEXT:
        if (p.text) {
          // A negative length means a zero-terminated text, so "abc" with -1 is sent as 3 bytes.
          // An explicit length allows zero bytes inside the value.
          lengths[i] = p.length < 0 ? std::strlen(p.text) : static_cast<unsigned long>(p.length);
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = const_cast<char*>(p.text);
          b.buffer_length = lengths[i];
          b.length = &lengths[i];
        } else {
          // A null text pointer is stored as SQL NULL, not as an empty text.
          b.buffer_type = MYSQL_TYPE_NULL;
        }
        break;
      case DB_PARAM_NULL:
        b.buffer_type = MYSQL_TYPE_NULL;
        break;
      default:
        setError(c, CR_UNSUPPORTED_PARAM_TYPE, "unknown value type " + std::to_string(p.type));
        return false;
    }
  }
  // Without placeholders there is nothing to bind, and the statement goes straight to execution.
  if ((count > 0 && mysql_stmt_bind_param(st->stmt, binds) != 0) || mysql_stmt_execute(st->stmt) != 0) {
    setErrorFrom(c, st->stmt);
    return false;
  }
  return true;
}

// Binds each column as text, so the library converts numbers and fieldData can hand out the same
// form as on the plain path.
bool bindColumns(DbConnection* c, CachedStatement* st, unsigned fields) {
  // The arrays are rebuilt only when the column count differs, so a repeated statement keeps its
  // grown buffers. The bindings hold addresses into these vectors; resizing one elsewhere would
  // leave them dangling.
  if (st->columns.size() != fields) {
    st->columns.assign(fields, MYSQL_BIND{});
    st->lengths.assign(fields, 0);
    st->nulls.assign(fields, 0);
    st->errors.assign(fields, 0);
    st->buffers.assign(fields, std::vector<char>(kFirstColumnBuffer));
    for (unsigned i = 0; i < fields; ++i) {
      MYSQL_BIND& b = st->columns[i];
      std::memset(&b, 0, sizeof b);
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = st->buffers[i].data();
      b.buffer_length = st->buffers[i].size();
      b.length = &st->lengths[i];
      b.is_null = &st->nulls[i];
      b.error = &st->errors[i];
    }
  }
  if (mysql_stmt_bind_result(st->stmt, st->columns.data()) != 0) {
    setErrorFrom(c, st->stmt);
    return false;
  }
  return true;
}

// A statement the server no longer knows, or whose result columns changed with its table (only a
// query has them, so running it again is harmless), is prepared again for one more attempt.
bool needsNewPrepare(int code) {
  return code == ER_UNKNOWN_STMT_HANDLER || code == ER_NEED_REPREPARE || code == CR_NEW_STMT_METADATA;
}

// Executes once: 0 done, 1 failed (error set), 2 failed and not worth another attempt.
int executeOnce(DbConnection* c, std::string_view sql, const DbParam* params, int count, Mode mode) {
  CachedStatement* st = prepared(c, sql);
  if (!st) return 1;
  if (!bindAndExecute(c, st, params, count)) {
    // The values themselves were refused, and a second attempt would meet the same refusal.
    if (c->lastErrno == CR_PARAMS_NOT_BOUND || c->lastErrno == CR_UNSUPPORTED_PARAM_TYPE) return 2;
    // This closes the statement and destroys st, which must not be used afterwards. The next
    // attempt misses the cache and prepares the text anew.
    if (needsNewPrepare(c->lastErrno)) c->statements.remove(st);
    return 1;
  }
  unsigned fields = mysql_stmt_field_count(st->stmt);
  if (fields == 0) {
    noteChange(c, static_cast<long long>(mysql_stmt_affected_rows(st->stmt)),
               static_cast<long long>(mysql_stmt_insert_id(st->stmt)));
    clearError(c);
    return 0;
  }
  // Fetches all rows to the client, which frees the link for other commands and makes counting and
  // seeking possible.
  if (mysql_stmt_store_result(st->stmt) != 0) {
    setErrorFrom(c, st->stmt);
    mysql_stmt_free_result(st->stmt);
    return 1;
  }
  if (mode == Mode::Exec) {
    mysql_stmt_free_result(st->stmt);
  } else {
    if (!bindColumns(c, st, fields)) {
      mysql_stmt_free_result(st->stmt);
      return 2;
    }
    // Only borrowed from the cache, which stays the owner; the next statement's release clears it.
    c->stmtResult = st;
    c->fieldCount = fields;
  }
  clearError(c);
  return 0;
}

// Runs executeOnce at most twice. A lost link goes through retryAfter, while an outdated statement
// simply loops, because executeOnce has dropped it from the cache. Other errors end the call at
// once.
int runBound(DbConnection* c, const char* sql, const DbParam* params, int count, Mode mode) {
  if (!startStatement(c, sql)) return 1;
  // Checked after startStatement, so the previous result is already released when this fails.
  if (count < 0 || (count > 0 && !params)) {
    setError(c, CR_PARAMS_NOT_BOUND, "no values given");
    return 1;
  }
  const std::string_view text(sql);
  for (int attempt = 0;; ++attempt) {
    int rc = executeOnce(c, text, params, count, mode);
    if (rc == 0) return 0;
    if (rc == 2) return 1;
    bool lost = isConnectionLost(c->lastErrno);
    if (lost) {
      if (!retryAfter(c, attempt)) return 1;
    } else if (attempt > 0 || !needsNewPrepare(c->lastErrno)) {
      return 1;
    }
  }
}

}  // namespace

extern "C" {

int db_query(DbConnection* conn, const char* sql) { return runText(conn, sql, Mode::Query); }

int db_exec(DbConnection* conn, const char* sql) { return runText(conn, sql, Mode::Exec); }

int db_query_params(DbConnection* conn, const char* sql, const DbParam* params, int count) {
  return runBound(conn, sql, params, count, Mode::Query);
}

int db_exec_params(DbConnection* conn, const char* sql, const DbParam* params, int count) {
  return runBound(conn, sql, params, count, Mode::Exec);
}

// Stays at the value of the last statement without result columns; a query in between does not
// change it.
long long db_increase_id(DbConnection* conn) { return conn ? conn->lastInsertId : 0; }

long long db_affected_rows(DbConnection* conn) { return conn ? conn->affectedRows : 0; }

int db_commit(DbConnection* conn) {
  if (!conn) {
    setError(nullptr, CR_UNKNOWN_ERROR, "no database connection");
    return 1;
  }
  // Remembered up front, because the flag is cleared before the outcome is decided.
  const bool hadChanges = conn->txnOpen;
  conn->readOpen = false;
  if (conn->mysql && !conn->broken && mysql_commit(conn->mysql) == 0) {
    conn->txnOpen = false;
    return 0;
  }
  if (conn->mysql && !conn->broken) {
    setErrorFrom(conn, conn->mysql);
    // The server refused the commit but the link still works, so txnOpen stays set and the caller
    // can roll back.
    if (!isConnectionLost(conn->lastErrno)) return 1;
    conn->broken = true;
  }
  // The link is gone, and with it any uncommitted change: that is a failure only when there was one.
  conn->txnOpen = false;
  // After reads alone, a commit on a lost link returns 0; after an insert it returns 1 with the
  // message below.
  if (!hadChanges) return 0;
  setError(conn, CR_SERVER_LOST, "connection to the database lost; uncommitted changes were rolled back");
  return 1;
}

int db_rollback(DbConnection* conn) {
  if (!conn) {
    setError(nullptr, CR_UNKNOWN_ERROR, "no database connection");
    return 1;
  }
  // Cleared before the server is asked, so both flags are off whatever the outcome.
  conn->txnOpen = false;
  conn->readOpen = false;
  // A lost link has taken its transaction with it; the next statement connects again.
  if (!conn->mysql || conn->broken) return 0;
  if (mysql_rollback(conn->mysql) == 0) return 0;
  setErrorFrom(conn, conn->mysql);
  if (isConnectionLost(conn->lastErrno)) {
    conn->broken = true;
    return 0;
  }
  return 1;
}

}  // extern "C"
