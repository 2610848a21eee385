#include "server/modules/provision/pending_work.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/datavault/bind.h"
#include "server/modules/common/packet_file.h"
#include "server/modules/provision/deploy_task_store.h"
#include "server/modules/provision/download_copy.h"
#include "server/modules/provision/paths.h"
#include "server/modules/provision/request.h"
#include "server/modules/provision/software_store.h"
#include "server/modules/provision/template_store.h"

namespace {

using provision::now;

// Rows of a device that still want work, of tasks that may be served now (two bound values: the
// device id, then the current time). A delayed task's DISPATCHTIME counts minutes after CREATETIME. `rows` names the device-row table, `tasks` the task table.
std::string pendingCondition(const char* rows, const char* tasks) {
  std::string s = " WHERE ";
  s += rows;
  s += ".DEVICE_ID = ? AND (";
  s += rows;
  s += ".FINISH_STATUS = -1 OR (";
  s += rows;
  s += ".FINISH_STATUS = 2 AND ";
  s += rows;
  s += ".WAKE_FAILED = 1)) AND ";
  s += tasks;
  s += ".STATUS NOT IN (2, 3) AND (";
  s += tasks;
  s += ".DISPATCHWAY <> 1 OR ";
  s += tasks;
  s += ".CREATETIME + ";
  s += tasks;
  s += ".DISPATCHTIME * 60 <= ?) ";
  return s;
}

// The device's id: 1 found, 0 not found or failed, -1 the row cannot be read.
int deviceIdOf(DbConnection* conn, const std::string& oui, const std::string& serialNumber, int& id) {
  if (!conn) return 0;
  if (db_query_bind(conn, "SELECT ID FROM t_device WHERE OUI = ? AND SERIALNUMBER = ?", oui, serialNumber) != 0)
    return 0;
  int result = 0;
  if (db_get_rows(conn) > 0) {
    result = -1;
    if (db_move_next_row(conn) == 0) {
      id = db_field_int(conn, 1);
      result = 1;
    }
  }
  db_release_result(conn);
  return result;
}

// Text up to `sep` (consumed with it); without `sep` the whole rest, which then stays for the next field.
std::string takeField(std::string_view& rest, const char* seps) {
  const size_t at = rest.find_first_of(seps);
  if (at == std::string_view::npos) return std::string(rest);
  std::string field(rest.substr(0, at));
  rest.remove_prefix(at + 1);
  return field;
}

// An object line's path: the line without its line end.
std::string withoutLineEnd(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The pending work of one kind, each selecting the same seven columns (task, row id, name, type,
// description, folder, size) in its own table's terms; followed by pendingCondition.
constexpr const char* kContentSelect =
    "SELECT DISTINCT d.DEPLOY_TASK_ID, COALESCE(p.ID, 0), COALESCE(p.NAME, ''), COALESCE(p.TYPE, 0), "
    "COALESCE(p.DESCRIPTION, ''), COALESCE(p.TEMPLATEDIR, ''), 0 "
    "FROM t_deploy_devices d JOIN t_deploy_task t ON t.ID = d.DEPLOY_TASK_ID AND t.UNFINISHED = 0 "
    "JOIN t_deploy_device_config c ON c.DEPLOY_TASK_ID = d.DEPLOY_TASK_ID "
    // A template deleted after its task was made still gives the task's row (id 0), which then fails.
    "LEFT JOIN t_device_tempalte p ON p.ID = c.DEVICE_TEMPALTE_ID";
constexpr const char* kSoftwareSelect =
    "SELECT DISTINCT d.DEPLOY_TASK_ID, COALESCE(s.ID, 0), COALESCE(s.NAME, ''), COALESCE(s.TYPE, 0), '', "
    "COALESCE(s.SOFTWAREDIR, ''), COALESCE(s.SIZE, 0) "
    "FROM t_deploy_devices d JOIN t_deploy_task t ON t.ID = d.DEPLOY_TASK_ID AND t.UNFINISHED = 0 "
    "JOIN t_deploy_device_software l ON l.DEPLOY_TASK_ID = d.DEPLOY_TASK_ID "
    // As a template, software deleted after its task was made gives the task's row (id 0), which fails.
    "LEFT JOIN t_device_software s ON s.ID = l.DEVICE_SOFTWARE_ID";
constexpr const char* kBackupSelect =
    "SELECT DISTINCT b.BACKUP_TASK_ID, 0, t.NAME, t.TYPE, '', t.BACKUPDIR, 0 "
    "FROM t_backup_devices b JOIN t_backup_task t ON t.ID = b.BACKUP_TASK_ID AND t.UNFINISHED = 0";

struct WorkRow {
  int taskId = 0;
  int id = 0;
  std::string name;
  int type = 0;
  std::string description, dir;
  int size = 0;
};

// The seven columns from `first` on.
WorkRow readWorkRow(DbConnection* conn, int first) {
  WorkRow r;
  r.taskId = db_field_int(conn, first);
  r.id = db_field_int(conn, first + 1);
  r.name = db_field_text(conn, first + 2);
  r.type = db_field_int(conn, first + 3);
  r.description = db_field_text(conn, first + 4);
  r.dir = db_field_text(conn, first + 5);
  r.size = db_field_int(conn, first + 6);
  return r;
}

void addBackup(const WorkRow& r, std::vector<TBackupDevice>& items) {
  TBackupDevice b;
  b.BACKUP_TASK_ID = r.taskId;
  b.NAME = r.name;
  b.TYPE = r.type;
  b.BACKUPDIR = r.dir;
  items.push_back(std::move(b));
}

}  // namespace

std::string templateGoneReason() {
  return "The configuration template of the task no longer exists (it was deleted after the task was made): "
         "nothing was sent.";
}

std::string softwareGoneReason() {
  return "The software of the task no longer exists (it was deleted from the library after the task was made): "
         "nothing was sent.";
}

std::string templateUnreadableReason(const std::string& name) {
  return "The configuration template \"" + name + "\" of the task could not be read: nothing was sent.";
}

void parseProvisionContent(TConfigContent& item, std::string line) {
  const size_t colon = line.find(':');
  item.rpcName = line.substr(0, colon);
  if (colon == std::string::npos) return;
  std::string_view rest = std::string_view(line).substr(colon + 1);
  const std::string& rpc = item.rpcName;
  if (rpc == "AddObject" || rpc == "DeleteObject") {
    item.paramName = takeField(rest, ";");
  } else if (rpc == "GetParameterValues" || rpc == "GetParameterAttributes") {
    item.paramName = takeField(rest, ":;");
  } else if (rpc == "GetParameterNames") {
    item.paramValue = takeField(rest, ";");
  } else if (rpc == "SetParameterValues" || rpc == "SetParameterAttributes") {
    item.paramName = takeField(rest, ":");
    item.paramType = takeField(rest, ":");
    item.paramValue = takeField(rest, ";");
  }
}

int analyseProvisionContent(int taskId, const std::string& name, int type, const std::string& description,
                            const std::string& templateDir, std::vector<TConfigContent>& items) {
  TConfigContent work;
  work.DEPLOY_TASK_ID = taskId;
  work.NAME = name;
  work.TYPE = type;
  work.DESCRIPTION = description;
  TProvisionTemplate stored;
  stored.NAME = name;
  stored.TEMPLATEDIR = templateDir;
  std::string path;
  if (!stored.filePath(path)) return 0;

  if (type == 1) {
    const std::string copyName = name + ".cfg";
    if (!provision::isSafeFileName(copyName)) return 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    const long long size = qarv::packet::fileSize(f);
    std::fclose(f);
    if (size < 0 || size > INT32_MAX) return 0;
    // A failed copy shows as a failed download on the device.
    provision::copyFileReplacing(path, provision::downloadFolder() + copyName);
    work.fileSize = static_cast<int>(size);
    items.push_back(work);
    return 1;
  }

  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::string prefix;
  char buffer[1024];
  for (;;) {
    std::memset(buffer, 0, sizeof buffer);
    if (!std::fgets(buffer, sizeof buffer, f)) break;
    std::string line(buffer);
    if (line.find(';') == std::string::npos) {
      prefix = withoutLineEnd(std::move(line));
      continue;
    }
    work.rpcName.clear();
    work.paramName.clear();
    work.paramType.clear();
    work.paramValue.clear();
    parseProvisionContent(work, std::move(line));
    work.paramName = prefix + work.paramName;
    items.push_back(work);
  }
  std::fclose(f);
  return 1;
}

namespace {

// A template that is gone or cannot be read gives one item with the reason; the others still count.
void addContent(const WorkRow& r, std::vector<TConfigContent>& items) {
  if (r.id != 0 && analyseProvisionContent(r.taskId, r.name, r.type, r.description, r.dir, items) == 1) return;
  TConfigContent failed;
  failed.DEPLOY_TASK_ID = r.taskId;
  failed.NAME = r.name;
  failed.TYPE = r.type;
  failed.unreadable = r.id == 0 ? templateGoneReason() : templateUnreadableReason(r.name);
  items.push_back(std::move(failed));
}

void addSoftware(const WorkRow& r, std::vector<TConfigSoftware>& items) {
  if (r.id == 0) {
    TConfigSoftware gone;
    gone.DEPLOY_TASK_ID = r.taskId;
    gone.unreadable = softwareGoneReason();
    items.push_back(std::move(gone));
    return;
  }
  TSoftwareLibrary s;
  s.id = r.id;
  s.name = r.name;
  s.type = r.type;
  s.size = r.size;
  s.softwareDir = r.dir;
  TConfigSoftware item;
  item.DEPLOY_TASK_ID = r.taskId;
  item.NAME = s.name;
  item.TYPE = s.type;
  item.SIZE = s.size;
  // Without a copy the device's download fails and the device is recorded failed.
  provision::ensureSoftwareCopy(r.taskId, s);
  item.DOWNLOADNAME = provision::softwareCopyUrlName(r.taskId, s.name);
  items.push_back(std::move(item));
}

}  // namespace

int getProvisionContent(DbConnection* conn, int deviceId, std::vector<TConfigContent>& items) {
  if (!conn) return 0;
  const std::string sql = std::string(kContentSelect) + pendingCondition("d", "t") + "ORDER BY d.DEPLOY_TASK_ID, p.ID";
  if (db_query_bind(conn, sql.c_str(), deviceId, now()) != 0) return 0;
  std::vector<WorkRow> rows;
  while (db_move_next_row(conn) == 0) rows.push_back(readWorkRow(conn, 1));
  db_release_result(conn);
  for (const WorkRow& r : rows) addContent(r, items);
  return 1;
}

int getProvisionContent(DbConnection* conn, const std::string& oui, const std::string& serialNumber,
                        std::vector<TConfigContent>& items) {
  int id = 0;
  const int found = deviceIdOf(conn, oui, serialNumber, id);
  return found == 1 ? getProvisionContent(conn, id, items) : found;
}

int getProvisionSoftware(DbConnection* conn, int deviceId, std::vector<TConfigSoftware>& items) {
  if (!conn) return 0;
  const std::string sql = std::string(kSoftwareSelect) + pendingCondition("d", "t") + "ORDER BY d.DEPLOY_TASK_ID, s.ID";
  if (db_query_bind(conn, sql.c_str(), deviceId, now()) != 0) return 0;
  std::vector<WorkRow> rows;
  while (db_move_next_row(conn) == 0) rows.push_back(readWorkRow(conn, 1));
  db_release_result(conn);
  for (const WorkRow& r : rows) addSoftware(r, items);
  return 1;
}

int getProvisionSoftware(DbConnection* conn, const std::string& oui, const std::string& serialNumber,
                         std::vector<TConfigSoftware>& items) {
  int id = 0;
  return deviceIdOf(conn, oui, serialNumber, id) == 1 ? getProvisionSoftware(conn, id, items) : 0;
}

int getBackupDevice(DbConnection* conn, int deviceId, std::vector<TBackupDevice>& items) {
  if (!conn) return 0;
  const std::string sql = std::string(kBackupSelect) + pendingCondition("b", "t") + "ORDER BY b.BACKUP_TASK_ID";
  if (db_query_bind(conn, sql.c_str(), deviceId, now()) != 0) return 0;
  while (db_move_next_row(conn) == 0) addBackup(readWorkRow(conn, 1), items);
  db_release_result(conn);
  return 1;
}

int getProvisionWork(DbConnection* conn, int deviceId, bool deploy, bool backup, std::vector<TConfigContent>& content,
                     std::vector<TConfigSoftware>& software, std::vector<TBackupDevice>& backups) {
  if (!conn) return 0;
  if (!deploy && !backup) return 1;
  // Each kind's own query as one part, its kind first; sorted as each query sorts its own rows.
  std::string sql;
  auto part = [&](const char* kind, const char* select, const char* rows) {
    sql += sql.empty() ? "(SELECT DISTINCT " : " UNION ALL (SELECT DISTINCT ";
    sql += kind;
    sql += ", ";
    sql += select + std::strlen("SELECT DISTINCT ");
    sql += pendingCondition(rows, "t");
    sql += ")";
  };
  if (deploy) part("1", kContentSelect, "d");
  if (deploy) part("2", kSoftwareSelect, "d");
  if (backup) part("3", kBackupSelect, "b");
  sql += " ORDER BY 1, 2, 3";
  const long long at = now();
  const DbParam both[] = {db_param_int(deviceId), db_param_int(at), db_param_int(deviceId), db_param_int(at),
                          db_param_int(deviceId), db_param_int(at)};
  const int parts = (deploy ? 2 : 0) + (backup ? 1 : 0);
  if (db_query_params(conn, sql.c_str(), both, 2 * parts) != 0) return 0;
  std::vector<WorkRow> rows[3];
  while (db_move_next_row(conn) == 0) {
    const int kind = db_field_int(conn, 1);
    if (kind >= 1 && kind <= 3) rows[kind - 1].push_back(readWorkRow(conn, 2));
  }
  db_release_result(conn);
  // In the order the separate queries ran: configuration, backups, software.
  for (const WorkRow& r : rows[0]) addContent(r, content);
  for (const WorkRow& r : rows[2]) addBackup(r, backups);
  for (const WorkRow& r : rows[1]) addSoftware(r, software);
  return 1;
}

int getBackupDevice(DbConnection* conn, const std::string& oui, const std::string& serialNumber,
                    std::vector<TBackupDevice>& items) {
  // The upload is stored under this name: a device whose key is no file name uploads nothing.
  if (backupFileName(oui, serialNumber, 0).empty()) return 0;
  int id = 0;
  return deviceIdOf(conn, oui, serialNumber, id) == 1 ? getBackupDevice(conn, id, items) : 0;
}

int getBackupTaskID(DbConnection* conn, const std::string& oui, const std::string& serialNumber, int& taskId) {
  int id = 0;
  if (deviceIdOf(conn, oui, serialNumber, id) != 1) return 0;
  if (db_query_bind(conn, "SELECT BACKUP_TASK_ID FROM t_backup_devices WHERE DEVICE_ID = ? ORDER BY BACKUP_TASK_ID",
                    id) != 0)
    return 0;
  int result = 0;
  if (db_move_next_row(conn) == 0) {
    taskId = db_field_int(conn, 1);
    result = 1;
  }
  db_release_result(conn);
  return result;
}

std::string backupFileName(const std::string& oui, const std::string& serialNumber, int type) {
  if (oui.empty() || serialNumber.empty()) return "";
  std::string name = oui + "-" + serialNumber;
  if (type == 0) name += ".cfg";
  if (type == 1) name += ".log";
  return provision::isSafeFileName(name) ? name : "";
}

std::string backupUploadName(int taskId, const std::string& oui, const std::string& serialNumber, int type) {
  const std::string name = backupFileName(oui, serialNumber, type);
  return name.empty() ? name : "task" + std::to_string(taskId) + "-" + name;
}

int foldFinishStatus(int soFar, bool rpcSucceeded) {
  if (soFar == kDeviceFailed || !rpcSucceeded) return kDeviceFailed;
  return kDeviceDone;
}
