/*
 * Keeps the ping tests of devices in t_device_diagnose and moves them through their states.
 * addDiagnose stores a test as pending, getDaignoseParam hands out a device's oldest pending one,
 * and diagnoseTaken marks it requested. daignoseComplete then stores the results and pushes them,
 * while diagnoseFailed can end a test from either open state. The steps pick their row by its
 * status, and each commits on its own.
 */
#include "server/modules/inventory/diagnose.h"

#include <ctime>

#include "platform/datavault/bind.h"
#include "server/modules/inventory/notify.h"
#include "platform/toolbelt/utf8text.h"

namespace {

// A test requested at second 1000 holds the next one back up to 1119; at 1120 the comparison
// REQUESTTIME > now - 120 no longer holds.
constexpr long long kRunningSeconds = 120;
constexpr size_t kDiagnoseReasonChars = 256;  // the FAULTSTRING column

// readRow takes these columns by position, so both lists have to change together.
const char* const kSelect =
    "SELECT ID, INTERFACENAME, HOST, REPETITIONS, TIMEOUT, BLOCKSIZE, DSCP, DEVICEID, SUCCESSCOUNT, FAILURECOUNT,"
    " AVERAGETIME, MINIMUMTIME, MAXIMUMTIME, STATUS, OPERATOR, OPERATORIP FROM t_device_diagnose";

void readRow(DbConnection* conn, DeviceDiagnose& t) {
  int c = 1;
  t.id = db_field_int(conn, c++);
  t.interfaceName = db_field_text(conn, c++);
  t.host = db_field_text(conn, c++);
  t.numberOfRepetitions = db_field_int(conn, c++);
  t.timeout = db_field_int(conn, c++);
  t.dataBlockSize = db_field_int(conn, c++);
  t.dscp = db_field_int(conn, c++);
  t.deviceId = db_field_int(conn, c++);
  t.result.diagnoseId = t.id;
  t.result.successCount = db_field_int(conn, c++);
  t.result.failureCount = db_field_int(conn, c++);
  t.result.averageResponseTime = db_field_int(conn, c++);
  t.result.minimumResponseTime = db_field_int(conn, c++);
  t.result.maximumResponseTime = db_field_int(conn, c++);
  t.status = db_field_int(conn, c++);
  t.operatorName = db_field_text(conn, c++);
  t.operatorAddress = db_field_text(conn, c++);
}

// Takes the return code of a statement already run: nonzero rolls back without trying to commit.
// Callers that need the new id or the row count read it first and then pass 0.
int commit(DbConnection* conn, int rc) {
  if (rc != 0 || db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  return 1;
}

// One test read with a statement of kSelect's columns: 1 found, 0 not.
int queryOne(DbConnection* conn, const std::string& sql, const DbParam* params, int count, DeviceDiagnose& t) {
  if (db_query_params(conn, sql.c_str(), params, count) != 0 || db_move_next_row(conn) != 0) return 0;
  readRow(conn, t);
  db_release_result(conn);
  return 1;
}

}  // namespace

// The test gets its id and status only after the commit, so a failed call leaves it as it was. The
// cut texts go to the row alone; t keeps the full ones.
int addDiagnose(DbConnection* conn, DeviceDiagnose& t) {
  if (!conn) return 0;
  if (db_exec_bind(conn,
                   "INSERT INTO t_device_diagnose (DEVICEID, INTERFACENAME, HOST, REPETITIONS, TIMEOUT, BLOCKSIZE, DSCP,"
                   " STATUS, OPERATOR, OPERATORIP, CREATETIME) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   t.deviceId, toolbelt::cutChars(t.interfaceName, 64), toolbelt::cutChars(t.host, 256),
                   t.numberOfRepetitions, t.timeout, t.dataBlockSize, t.dscp, DIAGNOSE_PENDING,
                   toolbelt::cutChars(t.operatorName, 100), toolbelt::cutChars(t.operatorAddress, 64),
                   static_cast<long long>(time(nullptr))) != 0) {
    db_rollback(conn);
    return 0;
  }
  // Read straight after the INSERT, before the commit comes in between.
  long long id = db_increase_id(conn);
  if (commit(conn, 0) != 1) return 0;
  t.id = static_cast<int>(id);
  t.status = DIAGNOSE_PENDING;
  return 1;
}

int queryDiagnose(DbConnection* conn, int id, DeviceDiagnose& t) {
  if (!conn) return 0;
  DbParam p[] = {db_param_int(id)};
  return queryOne(conn, std::string(kSelect) + " WHERE ID = ?", p, 1, t);
}

int deleteDiagnose(DbConnection* conn, int id) {
  if (!conn) return 0;
  if (db_exec_bind(conn, "DELETE FROM t_device_diagnose WHERE ID = ?", id) != 0) {
    db_rollback(conn);
    return 0;
  }
  long long deleted = db_affected_rows(conn);
  if (commit(conn, 0) != 1) return 0;
  return deleted > 0 ? 1 : 0;
}

// Adds at most one test to the list. A result of 1 means that the lookup worked, with or without a
// test to run. The status is not touched here: until diagnoseTaken is called, the same test is
// handed out again.
int getDaignoseParam(DbConnection* conn, std::string oui, std::string serialNumber, std::vector<TDiagnoseParam>& list) {
  if (!conn) return 0;
  const long long now = static_cast<long long>(time(nullptr));
  // A test started a short while ago is still running on the device: the next one waits for it. One
  // whose results never came stops holding the others back after kRunningSeconds.
  if (db_query_bind(conn,
                    "SELECT g.ID FROM t_device_diagnose g JOIN t_device d ON d.ID = g.DEVICEID"
                    " WHERE d.OUI = ? AND d.SERIALNUMBER = ? AND g.STATUS = ? AND g.REQUESTTIME > ? LIMIT 1",
                    oui, serialNumber, DIAGNOSE_REQUESTED, now - kRunningSeconds) != 0)
    return 0;
  bool running = db_move_next_row(conn) == 0;
  db_release_result(conn);
  if (running) return 1;

  DeviceDiagnose t;
  DbParam p[] = {dv::param(oui), dv::param(serialNumber), db_param_int(DIAGNOSE_PENDING)};
  // Lowest id first, so a device's tests are handed out in the order they were added.
  std::string sql = std::string(kSelect) +
                    " WHERE DEVICEID = (SELECT ID FROM t_device WHERE OUI = ? AND SERIALNUMBER = ?) AND STATUS = ?"
                    " ORDER BY ID LIMIT 1";
  if (db_query_params(conn, sql.c_str(), p, 3) != 0) return 0;
  bool found = db_move_next_row(conn) == 0;
  if (found) readRow(conn, t);
  db_release_result(conn);
  if (!found) return 1;
  TDiagnoseParam param;
  param.id = t.id;
  param.interfaceName = t.interfaceName;
  param.host = t.host;
  param.numberOfRepetitions = t.numberOfRepetitions;
  param.timeout = t.timeout;
  param.dataBlockSize = t.dataBlockSize;
  param.dscp = t.dscp;
  list.push_back(std::move(param));
  return 1;
}

// The pending status in the WHERE clause makes this step happen once: a second call for the same
// test changes no row and returns 0. REQUESTTIME starts the wait that getDaignoseParam measures.
int diagnoseTaken(DbConnection* conn, int id, int deviceId) {
  if (!conn) return 0;
  if (db_exec_bind(conn, "UPDATE t_device_diagnose SET STATUS = ?, REQUESTTIME = ? WHERE ID = ? AND DEVICEID = ? AND STATUS = ?",
                   DIAGNOSE_REQUESTED, static_cast<long long>(time(nullptr)), id, deviceId, DIAGNOSE_PENDING) != 0) {
    db_rollback(conn);
    return 0;
  }
  const long long changed = db_affected_rows(conn);
  return commit(conn, 0) == 1 && changed > 0 ? 1 : 0;
}

// A test may fail before it was requested or after, so both states match. One already complete or
// failed keeps its outcome, and the call gives 0.
int diagnoseFailed(DbConnection* conn, int id, int deviceId, int faultCode, const std::string& reason) {
  if (!conn) return 0;
  if (db_exec_bind(conn,
                   "UPDATE t_device_diagnose SET STATUS = ?, ENDTIME = ?, FAULTCODE = ?, FAULTSTRING = ?"
                   " WHERE ID = ? AND DEVICEID = ? AND STATUS IN (?, ?)",
                   DIAGNOSE_FAILED, static_cast<long long>(time(nullptr)), faultCode,
                   toolbelt::cutChars(reason, kDiagnoseReasonChars), id, deviceId, DIAGNOSE_PENDING,
                   DIAGNOSE_REQUESTED) != 0) {
    db_rollback(conn);
    return 0;
  }
  const long long changed = db_affected_rows(conn);
  return commit(conn, 0) == 1 && changed > 0 ? 1 : 0;
}

int daignoseComplete(DbConnection* conn, TDiagnoseResult result, int deviceId) {
  if (!conn) return 0;
  DeviceDiagnose t;
  int found = 0;
  if (result.diagnoseId > 0) {
    DbParam p[] = {db_param_int(result.diagnoseId), db_param_int(deviceId), db_param_int(DIAGNOSE_REQUESTED)};
    found = queryOne(conn, std::string(kSelect) + " WHERE ID = ? AND DEVICEID = ? AND STATUS = ?", p, 3, t);
  }
  // Without a match by id, the results go to the test of this device requested last, the higher id
  // winning within the same second. With tests 4 and 6 requested at 1000 and 1130, that is test 6.
  if (!found) {
    DbParam p[] = {db_param_int(deviceId), db_param_int(DIAGNOSE_REQUESTED)};
    found = queryOne(conn, std::string(kSelect) + " WHERE DEVICEID = ? AND STATUS = ? ORDER BY REQUESTTIME DESC, ID DESC LIMIT 1",
                     p, 2, t);
  }
  if (!found) return 0;
  // A failed test gets an end time but no figures, and nothing is pushed.
  if (result.failed)
    return commit(conn, db_exec_bind(conn, "UPDATE t_device_diagnose SET STATUS = ?, ENDTIME = ? WHERE ID = ?",
                                     DIAGNOSE_FAILED, static_cast<long long>(time(nullptr)), t.id)) == 1
               ? 1
               : 0;
  if (commit(conn, db_exec_bind(conn,
                                "UPDATE t_device_diagnose SET STATUS = ?, SUCCESSCOUNT = ?, FAILURECOUNT = ?,"
                                " AVERAGETIME = ?, MINIMUMTIME = ?, MAXIMUMTIME = ?, ENDTIME = ? WHERE ID = ?",
                                DIAGNOSE_COMPLETE, result.successCount, result.failureCount, result.averageResponseTime,
                                result.minimumResponseTime, result.maximumResponseTime,
                                static_cast<long long>(time(nullptr)), t.id)) != 1)
    return 0;
  // The reported id may be 0 or differ from the row found, so the pushed result takes the row's.
  // The push follows the commit and so announces only stored results.
  result.diagnoseId = t.id;
  t.result = result;
  t.status = DIAGNOSE_COMPLETE;
  inventory::pushPingResult(conn, t);
  return 1;
}
