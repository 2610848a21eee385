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

int deleteOnlineOperData(DbConnection* conn, int id) {
  if (!conn) return kOnlineOperNoConnection;
  if (db_exec_bind(conn, "delete from t_onlineoperator where ID=?", id) != 0) {
    db_rollback(conn);
    return kOnlineOperStatementFailed;
  }
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return kOnlineOperStatementFailed;
  }
  return kOnlineOperDeleted;
}

int endOnlineOperData(DbConnection* conn, int id) {
  if (!conn) return kOnlineOperNoConnection;
  if (db_exec_bind(conn, "update t_onlineoperator set ENDED = 1 where ID = ? and ENDED = 0", id) != 0) {
    db_rollback(conn);
    return kOnlineOperStatementFailed;
  }
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return kOnlineOperStatementFailed;
  }
  return kOnlineOperDeleted;
}
