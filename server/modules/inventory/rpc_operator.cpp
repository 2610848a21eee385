#include "server/modules/inventory/rpc_operator.h"

#include <algorithm>
#include <ctime>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/log.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/modules/inventory/notify.h"
#include "server/modules/inventory/rpc_parameters.h"
#include "platform/toolbelt/utf8text.h"

namespace {

const char* const kColumns =
    "ID, DEVICEID, METHOD, PARAMETERLIST, STATUS, RESULT, OPERATOR, OPERATORIP, CREATETIME, OPERLOGID, OPERLOGTIME"
    " FROM t_rpc_operator";
// The operation-log reason of an operation the CPE did not carry out: the result text as its argument.
constexpr int kLogNotCarriedOut = 65040;
// The reason of an operation withdrawn before the device was reached: the seconds it waited.
constexpr int kLogWithdrawn = 65060;

void readRow(DbConnection* conn, TRpcOperator& op) {
  op.id = db_field_int(conn, 1);
  op.deviceId = db_field_int(conn, 2);
  op.method = db_field_text(conn, 3);
  op.parameterList = db_field_text(conn, 4);
  op.status = db_field_int(conn, 5);
  op.resultText = db_field_text(conn, 6);
  op.operatorName = db_field_text(conn, 7);
  op.operatorAddress = db_field_text(conn, 8);
  op.createTime = db_field_int64(conn, 9);
  op.operLogId = db_field_int(conn, 10);
  op.operLogTime = db_field_int64(conn, 11);
}

int commit(DbConnection* conn, int rc) {
  if (rc != 0 || db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  return 1;
}

// Ends an operation with its status and result text and tells its operator.
int finishOperation(DbConnection* conn, TRpcOperator& op, int status) {
  if (commit(conn, db_exec_bind(conn, "UPDATE t_rpc_operator SET STATUS = ?, ENDTIME = ? WHERE ID = ?", status,
                                static_cast<long long>(time(nullptr)), op.id)) != 1)
    return 0;
  op.status = status;
  if (status == RPC_OPERATOR_FAILED && op.operLogId > 0) {
    // The CPE's fault text comes from outside: escaped as every argument from outside is.
    GOperLog::updateOutcome(conn, op.operLogTime, op.operLogId, 0,
                            GOperLog::textId(kLogNotCarriedOut, {GOperLog::argument(op.resultText)}));
  }
  inventory::pushRpcResult(conn, op);
  return 1;
}

}  // namespace

int TRpcOperator::addRpcOperator(DbConnection* conn) {
  if (!conn) return 0;
  if (createTime == 0) createTime = static_cast<int64_t>(time(nullptr));
  if (db_exec_bind(conn,
                   "INSERT INTO t_rpc_operator (DEVICEID, METHOD, PARAMETERLIST, STATUS, RESULT, OPERATOR, OPERATORIP,"
                   " CREATETIME) VALUES (?, ?, ?, ?, '', ?, ?, ?)",
                   deviceId, method, parameterList, RPC_OPERATOR_PENDING, toolbelt::cutChars(operatorName, 100),
                   toolbelt::cutChars(operatorAddress, 64), static_cast<long long>(createTime)) != 0) {
    db_rollback(conn);
    return 0;
  }
  long long newId = db_increase_id(conn);
  if (commit(conn, 0) != 1) return 0;
  id = static_cast<int>(newId);
  status = RPC_OPERATOR_PENDING;
  return 1;
}

int TRpcOperator::linkOperLog(DbConnection* conn, int logId, int64_t logTime) {
  if (!conn) return 0;
  if (commit(conn, db_exec_bind(conn, "UPDATE t_rpc_operator SET OPERLOGID = ?, OPERLOGTIME = ? WHERE ID = ?", logId,
                                static_cast<long long>(logTime), id)) != 1)
    return 0;
  operLogId = logId;
  operLogTime = logTime;
  return 1;
}

int TRpcOperator::queryForRpcOperatorID(DbConnection* conn) {
  if (!conn) return 0;
  std::string sql = std::string("SELECT ") + kColumns + " WHERE ID = ?";
  if (db_query_bind(conn, sql.c_str(), id) != 0 || db_move_next_row(conn) != 0) return 0;
  readRow(conn, *this);
  db_release_result(conn);
  return 1;
}

int TRpcOperator::updateRpcOperatorResult(DbConnection* conn) {
  if (!conn) return 0;
  // The column holds kResultChars characters; a byte cut could leave half a character behind.
  const std::string text = toolbelt::cutChars(resultText, kResultChars);
  return commit(conn, db_exec_bind(conn, "UPDATE t_rpc_operator SET RESULT = ? WHERE ID = ?", text, id));
}

int TRpcOperator::deleteRpcOperator(DbConnection* conn, int id) {
  if (!conn) return 0;
  // The row as committed now, locked until the delete commits: a session that finishes the operation
  // meanwhile waits and then finds it gone, so "still pending" is what the session would have found.
  db_rollback(conn);
  if (db_query_bind(conn,
                    "SELECT STATUS, CREATETIME, OPERLOGID, OPERLOGTIME FROM t_rpc_operator WHERE ID = ? FOR UPDATE",
                    id) != 0) {
    db_rollback(conn);
    return 0;
  }
  if (db_move_next_row(conn) != 0) {
    db_release_result(conn);
    db_rollback(conn);
    return 0;
  }
  const bool pending = db_field_int(conn, 1) == RPC_OPERATOR_PENDING;
  const int64_t createTime = db_field_int64(conn, 2);
  const int logId = db_field_int(conn, 3);
  const int64_t logTime = db_field_int64(conn, 4);
  db_release_result(conn);
  if (db_exec_bind(conn, "DELETE FROM t_rpc_operator WHERE ID = ?", id) != 0) {
    db_rollback(conn);
    return 0;
  }
  const long long deleted = db_affected_rows(conn);
  if (commit(conn, 0) != 1) return 0;
  // Withdrawn before any session took it: the queueing's log record said "succeeded" while the
  // operation waited, and now says that the device never ran it.
  if (deleted > 0 && pending && logId > 0) {
    const long long waited = std::max<long long>(0, static_cast<long long>(time(nullptr)) - createTime);
    GOperLog::updateOutcome(conn, logTime, logId, 0, GOperLog::textId(kLogWithdrawn, {std::to_string(waited)}));
  }
  return deleted > 0 ? 1 : 0;
}

int getInitialRpcOperator(DbConnection* conn, std::string oui, std::string serialNumber,
                          std::vector<TRpcOperatorData>& list) {
  if (!conn) return 0;
  const char* sql =
      "SELECT o.ID, o.DEVICEID, o.METHOD, o.PARAMETERLIST, o.STATUS, o.RESULT, o.OPERATOR, o.OPERATORIP,"
        " o.CREATETIME, o.OPERLOGID, o.OPERLOGTIME FROM t_rpc_operator o JOIN t_device d ON d.ID = o.DEVICEID"
        " WHERE d.OUI = ? AND d.SERIALNUMBER = ? AND o.STATUS = ? ORDER BY o.ID";
  if (db_query_bind(conn, sql, oui, serialNumber, RPC_OPERATOR_PENDING) != 0) return 0;
  std::vector<TRpcOperator> pending;
  while (db_move_next_row(conn) == 0) {
    TRpcOperator op;
    readRow(conn, op);
    pending.push_back(std::move(op));
  }
  db_release_result(conn);

  for (TRpcOperator& op : pending) {
    TRpcOperatorData data;
    std::string reason;
    if (!inventory::splitRpcParameters(op.method, op.parameterList, data.parameters, reason)) {
      // Never left pending: the operator learns at once why it was not sent.
      qarv_log(3, 7, "INVENTORY", "getInitialRpcOperator operation %d: %s", op.id, reason.c_str());
      op.resultText = reason;
      if (op.updateRpcOperatorResult(conn) == 1) finishOperation(conn, op, RPC_OPERATOR_FAILED);
      continue;
    }
    data.id = op.id;
    data.deviceId = op.deviceId;
    data.method = op.method;
    data.status = op.status;
    data.resultText = op.resultText;
    list.push_back(std::move(data));
  }
  return 1;
}

int rpcOperatorComplete(DbConnection* conn, int id, bool failed) {
  TRpcOperator op;
  op.id = id;
  if (!conn || op.queryForRpcOperatorID(conn) != 1) return 0;
  return finishOperation(conn, op, failed ? RPC_OPERATOR_FAILED : RPC_OPERATOR_DONE);
}

int rpcOperatorNotWoken(DbConnection* conn, int id, const std::string& why) {
  if (!conn) return 0;
  // Only while no session wrote a result: the CPE's outcome is never overwritten.
  const std::string text = toolbelt::cutChars("not woken: " + why, TRpcOperator::kResultChars);
  const int rc = db_exec_bind(conn, "UPDATE t_rpc_operator SET RESULT = ? WHERE ID = ? AND STATUS = ? AND RESULT = ''",
                              text, id, RPC_OPERATOR_PENDING);
  const bool waiting = rc == 0 && db_affected_rows(conn) == 1;
  if (commit(conn, rc) != 1 || !waiting) return 0;
  TRpcOperator op;
  op.id = id;
  if (op.queryForRpcOperatorID(conn) != 1) return 0;
  op.status = kRpcOperatorNotWokenPush;
  op.resultText = why;
  inventory::pushRpcResult(conn, op);
  return 1;
}
