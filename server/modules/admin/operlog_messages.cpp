// Operation log (group 8): the rows that the client's SELECT text selects from one month table,
// and the failure reason of one row.
#include <vector>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/utf8text.h"
#include "server/modules/admin/handlers.h"
#include "server/modules/admin/operlog_select.h"

namespace admin {

namespace {

constexpr int kSelectChars = 300;   // the client's whole request fits 300 bytes
constexpr int kRowTextBytes = 256;  // what the client reads of each text of a row
constexpr int kFailReasonBytes = 512;
constexpr int kRowsPerPacket = 10;
constexpr unsigned kNoSuchTable = 1146;

struct OperLogRow {
  int id;
  std::string operatorName, address;
  int module, time;
  std::string description;
  int result;
};

}  // namespace

void queryOperLog(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  std::string text;
  if (!r.readText("Select", text, kSelectChars)) return;
  std::optional<OperLogQuery> q = parseOperLogSelect(text);
  if (!q) {
    req.log.note("refused: not a query of the operation log.");
    return replyFailure(req);
  }
  // The table name passed the month-table pattern; every value is bound.
  std::string sql = "SELECT ID, OPERATOR, IPADDRESS, MODULEID, OPERTIME, OPERDESC, RESULT FROM " + q->table;
  std::vector<std::string> terms;
  std::vector<DbParam> params;
  if (q->operatorName) terms.push_back("OPERATOR = ?"), params.push_back(dv::param(*q->operatorName));
  if (q->timeFrom) {
    terms.push_back("OPERTIME >= ? AND OPERTIME <= ?");
    params.push_back(dv::param(*q->timeFrom));
    params.push_back(dv::param(*q->timeTo));
  }
  if (q->address) terms.push_back("IPADDRESS = ?"), params.push_back(dv::param(*q->address));
  if (q->module) terms.push_back("MODULEID = ?"), params.push_back(dv::param(*q->module));
  if (q->result) terms.push_back("RESULT = ?"), params.push_back(dv::param(*q->result));
  for (size_t i = 0; i < terms.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + terms[i];
  sql += " ORDER BY OPERTIME DESC, ID DESC";

  PooledConnection db(req);
  if (!db) return;
  DbConnection* conn = db.get();
  std::vector<OperLogRow> rows;
  if (db_query_params(conn, sql.c_str(), params.data(), static_cast<int>(params.size())) != 0) {
    // A month without a table has no rows.
    bool noTable = static_cast<unsigned>(db_get_last_errno(conn)) == kNoSuchTable;
    db.release();
    if (!noTable) return replyFailure(req);
  } else {
    while (db_move_next_row(conn) == 0)
      rows.push_back({db_field_int(conn, 1), toolbelt::cutBytes(db_field_text(conn, 2), kRowTextBytes),
                      toolbelt::cutBytes(db_field_text(conn, 3), kRowTextBytes), db_field_int(conn, 4), db_field_int(conn, 5),
                      toolbelt::cutBytes(db_field_text(conn, 6), kRowTextBytes), db_field_int(conn, 7)});
    db.release();
  }
  replyList(req, kRowsPerPacket, rows.size(), [&](qarv::packet::PacketWriter& w, size_t i) {
    const OperLogRow& row = rows[i];
    return w.addInt("ID", row.id) && w.addString("OPERATOR", row.operatorName) &&
           w.addString("IPADDRESS", row.address) && w.addInt("MODULEID", row.module) &&
           w.addInt("OPERTIME", row.time) && w.addString("OPERDESC", row.description) &&
           w.addInt("RESULT", row.result);
  });
}

void queryOperLogDetail(const Request& req) {
  qarv::packet::FieldReader r = req.reader();
  int id = 0;
  std::string table;
  if (!r.readInt("ID", id) || !r.readText("Table name", table, 255)) return;
  int result = 0;
  std::string reason;
  if (!isOperLogTableName(table)) {
    req.log.note("refused: '%s' is no table of the operation log.", toolbelt::cutBytes(table, 60).c_str());
  } else {
    PooledConnection db(req);
    if (!db) return;
    DbConnection* conn = db.get();
    std::string sql = "SELECT FAILREASON FROM " + table + " WHERE ID = ?";
    if (db_query_bind(conn, sql.c_str(), id) == 0) {
      if (db_move_next_row(conn) == 0) {
        result = 1;
        reason = toolbelt::cutBytes(db_field_text(conn, 1), kFailReasonBytes);
      } else {
        result = 2;  // no such row
      }
    } else if (static_cast<unsigned>(db_get_last_errno(conn)) == kNoSuchTable) {
      result = 2;
    }
  }
  qarv::packet::PacketWriter w(req.log, 600);
  w.setReplyHeaderFor(req.packet);
  if (w.addInt("retcode", result) && w.addString("FAILREASON", reason)) w.sendTo(req.conn);
}

}  // namespace admin
