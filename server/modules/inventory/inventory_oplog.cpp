#include "server/modules/inventory/inventory_oplog.h"

#include "platform/datavault/bind.h"
#include "server/modules/common/oplog/oplog.h"

namespace inventory {

namespace {

std::string firstText(DbConnection* conn, const char* sql, int id) {
  std::string text = "#" + std::to_string(id);
  if (db_query_bind(conn, sql, id) != 0) return text;
  if (db_move_next_row(conn) == 0) text = db_field_text(conn, 1);
  db_release_result(conn);
  return text;
}

}  // namespace

void logChange(DbConnection* conn, const Request& req, OperLogText text, std::initializer_list<std::string_view> args,
               bool success, int failReason) {
  qarv::modules::writeOperLog(conn, req, GOperLog::textId(text, args), success,
                              success ? std::string() : GOperLog::textId(failReason));
}

std::string deviceKeyOf(DbConnection* conn, int id) {
  return firstText(conn, "SELECT CONCAT(OUI, '-', SERIALNUMBER) FROM t_device WHERE ID = ?", id);
}

std::string groupNameOf(DbConnection* conn, int id) {
  return firstText(conn, "SELECT NAME FROM t_device_group WHERE ID = ?", id);
}

}  // namespace inventory
