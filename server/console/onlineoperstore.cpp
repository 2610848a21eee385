#include "server/console/onlineoperstore.h"

namespace onlineoper {

bool readAll(DbConnection* conn, std::vector<OnlineOperData>& rows) {
  // The page keeps its connection: end the previous read's transaction so that every read sees
  // the sessions as they are now, not as they were at the first one.
  if (conn) db_rollback(conn);
  bool ok = queryAllOnlineOperData(conn, rows, OnlineRows::NotEnded) == 1;
  if (conn) db_rollback(conn);
  return ok;
}

int remove(DbConnection* conn, int id) { return endOnlineOperData(conn, id); }

}  // namespace onlineoper
