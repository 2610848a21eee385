#include "server/hub/onlineoperdata.h"

#include "platform/datavault/bind.h"

int queryAllOnlineOperData(DbConnection* conn, std::vector<OnlineOperData>& rows, OnlineRows which) {
  if (!conn) return 0;
  if (db_query(conn, which == OnlineRows::All
                         ? "select ID,LOGINNAME,SESSIONID,LOGINIP,LISTENPORT,CONNECTPORT,LOGINTIME,POLLTIME "
                           "from t_onlineoperator"
                         : "select ID,LOGINNAME,SESSIONID,LOGINIP,LISTENPORT,CONNECTPORT,LOGINTIME,POLLTIME "
                           "from t_onlineoperator where ENDED = 0") != 0)
    return 0;
  while (db_move_next_row(conn) == 0) {
    OnlineOperData row;
    row.ID = db_field_int(conn, 1);
    row.LOGINNAME = db_field_text(conn, 2);
    row.SESSIONID = db_field_text(conn, 3);
    row.LOGINIP = db_field_text(conn, 4);
    row.LISTENPORT = db_field_int(conn, 5);
    row.CONNECTPORT = db_field_int(conn, 6);
    row.LOGINTIME = db_field_int(conn, 7);
    row.POLLTIME = db_field_int(conn, 8);
    rows.push_back(std::move(row));
  }
  db_release_result(conn);
  return 1;
}

namespace {

// One statement on the row with that ID, committed; the results of deleteOnlineOperData.
int changeRow(DbConnection* conn, const char* statement, int id) {
  if (!conn) return kOnlineOperNoConnection;
  if (db_exec_bind(conn, statement, id) != 0 || db_commit(conn) != 0) {
    db_rollback(conn);
    return kOnlineOperStatementFailed;
  }
  return kOnlineOperDeleted;
}

}  // namespace

int deleteOnlineOperData(DbConnection* conn, int id) {
  return changeRow(conn, "delete from t_onlineoperator where ID=?", id);
}

int endOnlineOperData(DbConnection* conn, int id) {
  return changeRow(conn, "update t_onlineoperator set ENDED = 1 where ID = ? and ENDED = 0", id);
}
