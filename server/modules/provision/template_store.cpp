/*
 * Turns template records into rows of t_device_tempalte and back, and ties each record to its
 * content file on disk. The queries that fill a record go through readRow, so their column order
 * has to match it. Stored paths are derived from NAME on add and update, and filePath accepts a
 * record only while the two still agree. Adding and deleting commit here and roll back on failure,
 * while an operator's change is left to execChange with its change counter. The content file is
 * written by the upload handler and removed by deleteForID, both under fileLock.
 */
#include "server/modules/provision/template_store.h"

#include <unistd.h>

#include "platform/datavault/bind.h"
#include "server/modules/provision/paths.h"

namespace {

// The order is fixed by readRow, which reads fields by position, counted from 1: ID is field 1,
// MODIFYSEQ field 7. A new column has to be added in both, and in the joined query for a task.
constexpr const char* kColumns = "ID, NAME, TYPE, TEMPLATEDIR, CREATETIME, DESCRIPTION, MODIFYSEQ";
constexpr size_t kContentLimit = TProvisionTemplate::kContentLimit;

void readRow(DbConnection* conn, TProvisionTemplate& t) {
  t.ID = db_field_int(conn, 1);
  t.NAME = db_field_text(conn, 2);
  t.TYPE = db_field_int(conn, 3);
  t.TEMPLATEDIR = db_field_text(conn, 4);
  t.CREATETIME = db_field_int(conn, 5);
  t.DESCRIPTION = db_field_text(conn, 6);
  t.MODIFYSEQ = db_field_int(conn, 7);
}

// Runs a query that selects kColumns and fills `t` from its first row.
template <class... A>
int queryOne(DbConnection* conn, TProvisionTemplate& t, const std::string& sql, const A&... args) {
  // A failed query returns before there is a result to release; past this point db_release_result
  // runs whether or not a row came. Without a row `t` keeps its values.
  if (!conn || db_query_bind(conn, sql.c_str(), args...) != 0) return 0;
  int found = 0;
  if (db_move_next_row(conn) == 0) {
    readRow(conn, t);
    found = 1;
  }
  db_release_result(conn);
  return found;
}

}  // namespace

std::string TProvisionTemplate::storedPathFor(const std::string& name) {
  return provision::storedPathOf(provision::kTemplateFolder, name + ".cfg");
}

bool TProvisionTemplate::filePath(std::string& path) const {
  // TEMPLATEDIR has to be exactly what NAME yields, so a row whose stored path points elsewhere
  // gives no file to read, replace or unlink.
  return provision::isSafeFileName(NAME) && TEMPLATEDIR == storedPathFor(NAME) &&
         provision::libraryFilePath(TEMPLATEDIR, provision::kTemplateFolder, path);
}

int TProvisionTemplate::addProvisionTemplate(DbConnection* conn) {
  if (!conn || !provision::isSafeFileName(NAME)) return 0;
  TEMPLATEDIR = storedPathFor(NAME);
  if (db_exec_bind(conn,
                   "INSERT INTO t_device_tempalte (NAME, TYPE, TEMPLATEDIR, CREATETIME, DESCRIPTION) "
                   "VALUES (?, ?, ?, ?, ?)",
                   NAME, TYPE, TEMPLATEDIR, CREATETIME, DESCRIPTION) != 0) {
    // A name another operator took after this one's list was read: told apart from a failure.
    const int result = db_get_last_errno(conn) == DB_ERR_DUPLICATE_KEY ? kNameInUse : 0;
    db_rollback(conn);
    return result;
  }
  // The new id is taken before the commit but stored in ID only after it, so a failed add leaves
  // ID as it was.
  const long long id = db_increase_id(conn);
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  ID = static_cast<int>(id);
  return 1;
}

int TProvisionTemplate::updateProvisionTemplate(DbConnection* conn) {
  qarv::modules::ChangeMark mark;
  // With no counter to compare and nobody to report to, every result other than 1 becomes 0.
  return updateProvisionTemplate(conn, qarv::modules::kNoChangeCheck, "", qarv::modules::now(), mark) == 1 ? 1 : 0;
}

int TProvisionTemplate::updateProvisionTemplate(DbConnection* conn, int seq, const std::string& modifier,
                                                long long time, qarv::modules::ChangeMark& mark) {
  // NAME only yields the path here and is not among the columns written, so the caller loads the
  // row first, as ModifyConfigTemplate does.
  if (!conn || !provision::isSafeFileName(NAME)) return 0;
  TEMPLATEDIR = storedPathFor(NAME);
  // The values after `mark` fill the question marks in order.
  return qarv::modules::execChange(conn, {"t_device_tempalte", ID, seq, modifier, time},
                                   "TYPE = ?, TEMPLATEDIR = ?, CREATETIME = ?, DESCRIPTION = ?", mark, TYPE,
                                   TEMPLATEDIR, CREATETIME, DESCRIPTION);
}

int TProvisionTemplate::queryProvisionTemplateForID(DbConnection* conn) {
  return queryOne(conn, *this, std::string("SELECT ") + kColumns + " FROM t_device_tempalte WHERE ID = ?", ID);
}

int TProvisionTemplate::queryAllProvisionTemplate(DbConnection* conn, std::vector<TProvisionTemplate>& list) {
  if (!conn) return 0;
  const std::string sql = std::string("SELECT ") + kColumns + " FROM t_device_tempalte ORDER BY ID";
  if (db_query(conn, sql.c_str()) != 0) return 0;
  while (db_move_next_row(conn) == 0) {
    TProvisionTemplate t;
    readRow(conn, t);
    list.push_back(std::move(t));
  }
  db_release_result(conn);
  return 1;
}

int TProvisionTemplate::queryDeviceConfigTemplateForTaskId(DbConnection* conn, int taskId) {
  // Lists the columns in kColumns order for readRow. If several templates are joined to the task,
  // the lowest ID wins.
  return queryOne(conn, *this,
                  "SELECT t.ID, t.NAME, t.TYPE, t.TEMPLATEDIR, t.CREATETIME, t.DESCRIPTION, t.MODIFYSEQ "
                  "FROM t_device_tempalte t JOIN t_deploy_device_config c ON t.ID = c.DEVICE_TEMPALTE_ID "
                  "WHERE c.DEPLOY_TASK_ID = ? ORDER BY t.ID LIMIT 1",
                  taskId);
}

int TProvisionTemplate::queryProvisionTemplateContent(DbConnection* conn, int& id, std::string& content) {
  if (!conn || db_query_bind(conn, "SELECT CONTENT FROM t_device_tempalte WHERE ID = ?", id) != 0) return 0;
  int found = 0;
  if (db_move_next_row(conn) == 0) {
    std::string text = db_field_text(conn, 1);
    // Cuts by bytes: a text of 70000 bytes keeps its first 65535.
    if (text.size() > kContentLimit) text.resize(kContentLimit);
    content = std::move(text);
    found = 1;
  }
  db_release_result(conn);
  return found;
}

std::mutex& TProvisionTemplate::fileLock() {
  // One lock for the whole process, created on first use. It is not recursive, so a caller of
  // deleteForID must not already hold it.
  static std::mutex lock;
  return lock;
}

int TProvisionTemplate::deleteForID(DbConnection* conn, int id) {
  std::lock_guard<std::mutex> guard(fileLock());
  TProvisionTemplate row;
  row.ID = id;
  // Read before the DELETE, because NAME and TEMPLATEDIR are needed afterwards to find the file.
  if (row.queryProvisionTemplateForID(conn) != 1) return 0;
  if (db_exec_bind(conn, "DELETE FROM t_device_tempalte WHERE ID = ?", id) != 0) {
    db_rollback(conn);
    return 0;
  }
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  std::string path;
  // Runs only after the commit: a delete that was rolled back still has its content. The result of
  // unlink is ignored, so the row's removal alone decides the answer.
  if (row.filePath(path)) unlink(path.c_str());
  return 1;
}

int TProvisionTemplate::deleteAll(DbConnection* conn) {
  if (!conn) return 0;
  if (db_exec(conn, "DELETE FROM t_device_tempalte") != 0) {
    db_rollback(conn);
    return 0;
  }
  return db_commit(conn) == 0 ? 1 : 0;
}

void TProvisionTemplate::ParseDir(const std::string& storedDir, std::string& result) {
  // Gives no verdict on the path, unlike filePath; the message handlers use it for log text when
  // filePath refuses a record.
  parseDir(storedDir, result);
}
