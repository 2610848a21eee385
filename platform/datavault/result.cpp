// Reading the current result: rows and field values, for both plain and bound queries.
#include <errmsg.h>

#include <algorithm>
#include <cstring>

#include "platform/datavault/connection.h"
#include "platform/toolbelt/utf8text.h"

using namespace dv::detail;

namespace {

// Fetches the next stored row of a prepared statement; texts longer than their buffer are read
// again into a grown buffer, which stays bound for the rows that follow.
int fetchStatementRow(DbConnection* c) {
  // A fetch yields NO_DATA at the end, 1 on an error and 0 for a row. A cut value is reported by
  // yet another code, which falls through to the loop below, so the lengths decide there.
  CachedStatement* st = c->stmtResult;
  int rc = mysql_stmt_fetch(st->stmt);
  if (rc == MYSQL_NO_DATA) {
    c->stmtRow = false;
    return 1;
  }
  if (rc == 1) {
    setErrorFrom(c, st->stmt);
    c->stmtRow = false;
    return 1;
  }
  bool grown = false;
  for (size_t i = 0; i < st->columns.size(); ++i) {
    if (st->nulls[i] || st->lengths[i] <= st->buffers[i].size()) continue;
    // The reported length is the whole value's, so one resize is enough. A 150-byte text in a
    // 64-byte buffer gives max(150, 128) = 150, and a later one of 190 gives max(190, 300) = 300.
    // Resizing may move the storage, hence the new pointer and length in the binding.
    st->buffers[i].resize(std::max<size_t>(st->lengths[i], st->buffers[i].size() * 2));
    MYSQL_BIND& b = st->columns[i];
    b.buffer = st->buffers[i].data();
    b.buffer_length = st->buffers[i].size();
    if (mysql_stmt_fetch_column(st->stmt, &b, static_cast<unsigned>(i), 0) != 0) {
      setErrorFrom(c, st->stmt);
      c->stmtRow = false;
      return 1;
    }
    grown = true;
  }
  // The library works from its own copy of the bindings, so the next fetch would write to the old
  // addresses without this.
  if (grown) mysql_stmt_bind_result(st->stmt, st->columns.data());
  c->stmtRow = true;
  return 0;
}

// Columns count from 1. SQL NULL is a success with a null pointer and length 0, while false means
// the error is set. The pointer refers to the current row's storage, so it holds only until the
// next move or release.
bool fieldData(DbConnection* c, int column, const char** data, unsigned long* length) {
  if (!c) {
    setError(nullptr, CR_UNKNOWN_ERROR, "no database connection");
    return false;
  }
  if (column < 1 || static_cast<unsigned>(column) > c->fieldCount) {
    setError(c, CR_UNKNOWN_ERROR, "column " + std::to_string(column) + " out of range");
    return false;
  }
  const unsigned i = static_cast<unsigned>(column - 1);
  if (c->res && c->row) {
    *data = c->row[i];
    *length = *data ? c->rowLengths[i] : 0;
    return true;
  }
  if (c->stmtResult && c->stmtRow) {
    CachedStatement* st = c->stmtResult;
    *data = st->nulls[i] ? nullptr : st->buffers[i].data();
    *length = st->nulls[i] ? 0 : st->lengths[i];
    return true;
  }
  setError(c, CR_NO_DATA, "no current row");
  return false;
}

bool knownKind(int kind) {
  return kind == DB_FIELD_SMALLINT || kind == DB_FIELD_SMALLINT2 || kind == DB_FIELD_INT || kind == DB_FIELD_INT64 ||
         kind == DB_FIELD_TEXT;
}

}  // namespace

extern "C" {

int db_move_next_row(DbConnection* conn) {
  if (!conn) return 1;
  if (conn->res) {
    conn->row = mysql_fetch_row(conn->res);
    conn->rowLengths = conn->row ? mysql_fetch_lengths(conn->res) : nullptr;
    return conn->row ? 0 : 1;
  }
  if (conn->stmtResult) return fetchStatementRow(conn);
  return 1;
}

// Rewinding works because both query paths store the whole result on the client first.
int db_move_first_row(DbConnection* conn) {
  if (!conn) return 1;
  if (conn->res) {
    if (mysql_num_rows(conn->res) == 0) return 1;
    mysql_data_seek(conn->res, 0);
    return db_move_next_row(conn);
  }
  if (conn->stmtResult) {
    if (mysql_stmt_num_rows(conn->stmtResult->stmt) == 0) return 1;
    mysql_stmt_data_seek(conn->stmtResult->stmt, 0);
    return fetchStatementRow(conn);
  }
  return 1;
}

int db_get_rows(DbConnection* conn) {
  if (!conn) return 0;
  if (conn->res) return static_cast<int>(mysql_num_rows(conn->res));
  if (conn->stmtResult) return static_cast<int>(mysql_stmt_num_rows(conn->stmtResult->stmt));
  return 0;
}

int db_get_field_data(DbConnection* conn, int column, const char** data, unsigned long* length) {
  if (!data || !length) return 1;
  return fieldData(conn, column, data, length) ? 0 : 1;
}

int db_get_field_value(DbConnection* conn, int column, int kind, char* out, int size) {
  if (!out || size <= 0) {
    dv::detail::setError(conn, CR_UNKNOWN_ERROR, "no output buffer");
    return 1;
  }
  // Emptied before the other checks, so a failure further down leaves an empty string and not old
  // content.
  out[0] = '\0';
  if (!knownKind(kind)) {
    dv::detail::setError(conn, CR_UNKNOWN_ERROR, "unknown field kind " + std::to_string(kind));
    return 1;
  }
  const char* data = nullptr;
  unsigned long length = 0;
  if (!fieldData(conn, column, &data, &length)) return 1;
  // The caller gets the same empty string as for an empty text. Only db_get_field_data tells the
  // two apart, by its null pointer.
  if (!data) return 0;  // NULL
  const size_t room = static_cast<size_t>(size) - 1;
  if (length > room) {
    // A shortened number would be a different number, so it is refused: "4102444800" needs size
    // 11, and size 10 leaves room for 9 and fails.
    if (kind != DB_FIELD_TEXT) {
      dv::detail::setError(conn, CR_UNKNOWN_ERROR,
                           "value of column " + std::to_string(column) + " does not fit " + std::to_string(size) +
                               " bytes");
      return 1;
    }
    const std::string cut = toolbelt::cutBytes(std::string_view(data, length), room);
    std::memcpy(out, cut.data(), cut.size());
    out[cut.size()] = '\0';
    return 0;
  }
  std::memcpy(out, data, length);
  out[length] = '\0';
  return 0;
}

// Frees the rows only. A prepared statement stays in the cache for its next run, and the
// transaction flags are left alone.
void db_release_result(DbConnection* conn) {
  if (!conn) return;
  if (conn->res) mysql_free_result(conn->res);
  if (conn->stmtResult) mysql_stmt_free_result(conn->stmtResult->stmt);
  conn->res = nullptr;
  conn->row = nullptr;
  conn->rowLengths = nullptr;
  conn->stmtResult = nullptr;
  conn->stmtRow = false;
  conn->fieldCount = 0;
}

}  // extern "C"
