#pragma once
// A change statement with the rule of the stores: commit when it ran, roll back when it failed.

#include "platform/datavault/bind.h"

namespace telemetry {

// 1 when the statement ran (committed), 0 when it failed (rolled back).
template <class... A>
int execChange(DbConnection* conn, const char* sql, const A&... args) {
  if (db_exec_bind(conn, sql, args...) != 0) {
    db_rollback(conn);
    return 0;
  }
  db_commit(conn);
  return 1;
}

}  // namespace telemetry
