#include "server/modules/provision/task_creation.h"

#include <string>
#include <vector>

#include "platform/datavault/bind.h"

namespace provision {

int finishTaskCreation(DbConnection* conn, const char* table, int id) {
  if (!conn) return 0;
  const std::string sql = std::string("UPDATE ") + table + " SET UNFINISHED = 0 WHERE ID = ? AND UNFINISHED <> 0";
  return db_exec_commit(conn, sql.c_str(), id);
}

int removeUnfinishedTasks(DbConnection* conn, const char* table, long long before,
                          int (*remove)(DbConnection* conn, int id)) {
  if (!conn) return -1;
  const std::string sql = std::string("SELECT ID FROM ") + table + " WHERE UNFINISHED > 0 AND UNFINISHED < ?";
  if (db_query_bind(conn, sql.c_str(), before) != 0) return -1;
  std::vector<int> ids;
  while (db_move_next_row(conn) == 0) ids.push_back(db_field_int(conn, 1));
  db_release_result(conn);
  int removed = 0;
  for (int id : ids) {
    if (remove(conn, id) != 1) return -1;
    ++removed;
  }
  return removed;
}

}  // namespace provision
