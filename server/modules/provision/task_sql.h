#pragma once
// Statements the deploy and backup task stores run alike on their own tables.

#include <string>
#include <utility>
#include <vector>

#include "platform/datavault/bind.h"
#include "platform/datavault/datavault.h"

namespace provision {

// A task's INSERT committed on its own, the new row's id in `id`: 1 stored, -1 another request stored
// the name meanwhile (its unique key), 0 failure (`id` untouched). `alongside(newId)` writes what
// goes into the same transaction as the row: a result other than 1 is rolled back and returned.
template <class Alongside, class... A>
int insertTaskRowWith(DbConnection* conn, const char* sql, int& id, Alongside alongside, const A&... args) {
  if (!conn) return 0;
  if (db_exec_bind(conn, sql, args...) != 0) {
    const int result = db_get_last_errno(conn) == DB_ERR_DUPLICATE_KEY ? -1 : 0;
    db_rollback(conn);
    return result;
  }
  const long long newId = db_increase_id(conn);
  const int along = alongside(newId);
  if (along != 1) {
    db_rollback(conn);
    return along;
  }
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  id = static_cast<int>(newId);
  return 1;
}

template <class... A>
int insertTaskRow(DbConnection* conn, const char* sql, int& id, const A&... args) {
  return insertTaskRowWith(conn, sql, id, [](long long) { return 1; }, args...);
}

// Appends a record per row of `select`, as `read` fills it from the current row: 1 the query ran, 0 not.
template <class Row, class Read, class... A>
int queryTaskRows(DbConnection* conn, const std::string& select, Read read, std::vector<Row>& out, const A&... args) {
  if (!conn) return 0;
  if (db_query_bind(conn, select.c_str(), args...) != 0) return 0;
  while (db_move_next_row(conn) == 0) {
    Row row;
    read(conn, row);
    out.push_back(std::move(row));
  }
  db_release_result(conn);
  return 1;
}

}  // namespace provision
