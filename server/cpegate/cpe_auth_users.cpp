// The rows of t_device_auth_user, read alone or as a part of another statement.
#include "server/cpegate/cpe_auth_users.h"

#include "platform/datavault/bind.h"

TCPEAuthParam readCpeAuthUser(DbConnection* conn, int c) {
  return {db_field_int(conn, c), db_field_text(conn, c + 1), db_field_text(conn, c + 2)};
}

int query_cpe_auth_users(DbConnection* conn, std::vector<TCPEAuthParam>& users) {
  if (!conn) return -1;
  static const std::string sql = std::string("SELECT ") + kCpeAuthUserColumns + " FROM " + kCpeAuthUserSource;
  if (db_query(conn, sql.c_str()) != 0) return 0;
  while (db_move_next_row(conn) == 0) users.push_back(readCpeAuthUser(conn, 1));
  db_release_result(conn);
  return 1;
}
