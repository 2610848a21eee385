/*
 * Stores device samples in per-month tables and reads them back across those tables. A write picks
 * the table from the sample's time, makes sure it exists and then inserts or updates; an insert
 * also sets the monitor item's last time. Reads over a period first load the set of months that
 * have a table and query just those, since a query on an absent table would fail the whole read.
 * Rows are appended to the caller's list, which is not cleared, so a read that fails midway leaves
 * the earlier months' rows in it.
 */
#include "server/modules/telemetry/data_stat_result.h"

#include <set>
#include <string>

#include "platform/datavault/bind.h"
#include "server/modules/telemetry/data_stat_device.h"
#include "server/modules/telemetry/row_reader.h"

using telemetry::columnText;
using telemetry::SampleMonth;

namespace {

// Reports nothing to its caller: if creation fails and the table is absent, the statement that
// follows fails and gives the 0. The commit or rollback also ends a transaction already open on
// the connection.
void createMonthTable(DbConnection* conn, const std::string& table) {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + table +
                    " (ID int(11) NOT NULL auto_increment,"
                    " ITEMTYPE int(11) NOT NULL,"
                    " DEVICEID int(11) NOT NULL,"
                    " TIME bigint(20) NOT NULL,"
                    " PORTINDEX int(11) NOT NULL,"
                    " DATA varchar(256) NOT NULL,"
                    " PRIMARY KEY  (ID),"
                    " KEY ITEM_TIME (ITEMTYPE, DEVICEID, TIME),"
                    // The report reads one port's samples of a period; without it, every port of the device.
                    " KEY ITEM_PORT_TIME (ITEMTYPE, DEVICEID, PORTINDEX, TIME))";
  if (db_exec(conn, sql.c_str()) != 0)
    db_rollback(conn);
  else
    db_commit(conn);
}

// The months that have a sample table. false when the catalogue cannot be read.
bool existingMonths(DbConnection* conn, std::set<SampleMonth>& months) {
  if (db_query(conn,
               "SELECT TABLE_NAME FROM information_schema.TABLES"
               " WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME LIKE 't_data_stat%'") != 0)
    return false;
  while (db_move_next_row(conn) == 0) {
    SampleMonth m;
    // The LIKE pattern also matches t_data_stat_devices and t_data_statitemobject, so the parse,
    // not the pattern, decides what counts as a month table.
    if (telemetry::parseSampleTableName(columnText(conn, 1, 64), m)) months.insert(m);
  }
  db_release_result(conn);
  return true;
}

TDataStatResult readSample(DbConnection* conn, int dataBytes) {
  TDataStatResult r;
  r.ID = db_field_int(conn, 1);
  r.ITEMTYPE = db_field_int(conn, 2);
  r.DEVICEID = db_field_int(conn, 3);
  r.TIME = db_field_int(conn, 4);
  r.PORTINDEX = db_field_int(conn, 5);
  r.DATA = columnText(conn, 6, dataBytes);
  return r;
}

}  // namespace

int TDataStatResult::addDataStatResult(DbConnection* conn) const {
  if (!conn) return 0;
  const std::string table = telemetry::sampleTableFor(TIME);
  createMonthTable(conn, table);
  const std::string sql =
      "INSERT INTO " + table + " (ITEMTYPE, DEVICEID, TIME, PORTINDEX, DATA) VALUES (?, ?, ?, ?, ?)";
  if (db_exec_commit(conn, sql.c_str(), ITEMTYPE, DEVICEID, TIME, PORTINDEX, DATA) != 1) return 0;
  TDataStatDevice item;
  item.ITEMTYPE = ITEMTYPE;
  item.DEVICEID = DEVICEID;
  item.LASTTIME = TIME;
  // Runs after the insert because queryLastupdateDataResult reads only up to LASTTIME: moved
  // earlier, it could let a reader step past a sample not yet stored. Its result is ignored, so
  // the sample counts as stored even if this update fails.
  item.modifyDataStatDeviceLastTime(conn);
  return 1;
}

int TDataStatResult::updateDataStatResult(DbConnection* conn) const {
  if (!conn) return 0;
  const std::string table = telemetry::sampleTableFor(TIME);
  createMonthTable(conn, table);
  const std::string sql =
      "UPDATE " + table + " SET TIME = ?, DATA = ? WHERE ITEMTYPE = ? AND DEVICEID = ? AND PORTINDEX = ?";
  return db_exec_commit(conn, sql.c_str(), TIME, DATA, ITEMTYPE, DEVICEID, PORTINDEX);
}

int TDataStatResult::queryLastupdateDataResult(DbConnection* conn, int itemType, int deviceId, int& lastTime,
                                               std::vector<TDataStatResult>& list) {
  if (!conn) return 0;
  if (db_query_bind(conn, "SELECT MAX(LASTTIME) FROM t_data_stat_devices WHERE ITEMTYPE = ? AND DEVICEID = ?", itemType,
                    deviceId) != 0)
    return 0;
  bool haveItem = false;
  long long itemLastTime = 0;
  if (db_move_next_row(conn) == 0) {
    // MAX without GROUP BY yields one row even when nothing matches, with NULL in it, so the null
    // test and not the row count tells whether the item exists.
    haveItem = !dv::fieldIsNull(conn, 1);
    itemLastTime = db_field_int64(conn, 1);
  }
  db_release_result(conn);
  if (!haveItem || itemLastTime <= lastTime) return 1;

  std::set<SampleMonth> existing;
  if (!existingMonths(conn, existing)) return 0;
  bool found = false;
  // The start is one second past lastTime because that second was already read; widening before
  // the addition keeps INT_MAX from overflowing.
  for (const SampleMonth& m : telemetry::sampleMonthsBetween(static_cast<int64_t>(lastTime) + 1, itemLastTime)) {
    if (!existing.count(m)) continue;
    const std::string sql = "SELECT ID, ITEMTYPE, DEVICEID, TIME, PORTINDEX, DATA FROM " +
                            telemetry::sampleTableName(m) +
                            " WHERE ITEMTYPE = ? AND DEVICEID = ? AND TIME > ? AND TIME <= ? ORDER BY TIME, ID";
    if (db_query_bind(conn, sql.c_str(), itemType, deviceId, lastTime, itemLastTime) != 0) return 0;
    while (db_move_next_row(conn) == 0) {
      list.push_back(readSample(conn, 256));
      found = true;
    }
    db_release_result(conn);
  }
  // Moves to the item's time, not the last sample's: with lastTime 100, LASTTIME 500 and samples
  // at 200 and 400, it becomes 500. With no samples it stays at 100 and the next call covers the
  // span again.
  if (found) lastTime = static_cast<int>(itemLastTime);
  return 1;
}

int TDataStatResult::querySampleDataResult(DbConnection* conn, int itemType, int deviceId, int portIndex, int startTime,
                                           int endTime, std::vector<TDataStatResult>& list) {
  if (!conn) return 0;
  std::set<SampleMonth> existing;
  if (!existingMonths(conn, existing)) return 0;
  for (const SampleMonth& m : telemetry::sampleMonthsBetween(startTime, endTime)) {
    if (!existing.count(m)) continue;
    if (!queryMonthSampleDataResult(conn, {m, itemType, deviceId, portIndex, startTime, endTime}, list)) return 0;
  }
  return 1;
}

int TDataStatResult::queryMonthSampleDataResult(DbConnection* conn, const MonthQuery& q,
                                                std::vector<TDataStatResult>& list) {
  if (!conn) return 0;
  // Only samples of a monitor item that still exists.
  const std::string sql =
      "SELECT s.ID, s.ITEMTYPE, s.DEVICEID, s.TIME, s.PORTINDEX, s.DATA FROM " + telemetry::sampleTableName(q.month) +
      " s WHERE s.ITEMTYPE = ? AND s.DEVICEID = ? AND s.PORTINDEX = ? AND s.TIME >= ? AND s.TIME <= ?"
      " AND EXISTS (SELECT 1 FROM t_data_stat_devices d WHERE d.ITEMTYPE = s.ITEMTYPE AND d.DEVICEID = s.DEVICEID)"
      " ORDER BY s.TIME, s.ID";
  if (db_query_bind(conn, sql.c_str(), q.itemType, q.deviceId, q.portIndex, q.startTime, q.endTime) != 0) return 0;
  while (db_move_next_row(conn) == 0) list.push_back(readSample(conn, 255));
  db_release_result(conn);
  return 1;
}

namespace telemetry {

// Expects samples in ascending time. With sampleTime 300, times 0, 100, 300, 500 and 700 keep 0,
// 300 and 700: 500 is only 200 after the last kept one. The difference is taken in 64 bits so that
// it cannot overflow.
std::vector<TDataStatResult> thinSamples(const std::vector<TDataStatResult>& samples, int sampleTime) {
  std::vector<TDataStatResult> kept;
  for (const TDataStatResult& s : samples) {
    if (kept.empty() || static_cast<int64_t>(s.TIME) - kept.back().TIME >= sampleTime) kept.push_back(s);
  }
  return kept;
}

}  // namespace telemetry
