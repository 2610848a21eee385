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

}  // namespace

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

int getProvisionContent(DbConnection* conn, int deviceId, std::vector<TConfigContent>& items) {
  if (!conn) return 0;
  const std::string sql =
      "SELECT DISTINCT d.DEPLOY_TASK_ID, p.NAME, p.TYPE, p.DESCRIPTION, p.TEMPLATEDIR, p.ID "
      "FROM t_deploy_devices d JOIN t_deploy_task t ON t.ID = d.DEPLOY_TASK_ID "
      "JOIN t_deploy_device_config c ON c.DEPLOY_TASK_ID = d.DEPLOY_TASK_ID "
      "JOIN t_device_tempalte p ON p.ID = c.DEVICE_TEMPALTE_ID" +
      pendingCondition("d", "t") + "ORDER BY d.DEPLOY_TASK_ID, p.ID";
  if (db_query_bind(conn, sql.c_str(), deviceId, now()) != 0) return 0;
  struct Row {
    int taskId;
    std::string name;
    int type;
    std::string description, dir;
  };
  std::vector<Row> rows;
  while (db_move_next_row(conn) == 0) {
    rows.push_back({db_field_int(conn, 1), db_field_text(conn, 2), db_field_int(conn, 3), db_field_text(conn, 4),
                    db_field_text(conn, 5)});
  }
  db_release_result(conn);
  // A template whose file is missing gives nothing; the others still count.
  for (const Row& r : rows) analyseProvisionContent(r.taskId, r.name, r.type, r.description, r.dir, items);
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
  const std::string sql =
      "SELECT DISTINCT d.DEPLOY_TASK_ID, s.ID, s.NAME, s.TYPE, s.SIZE, s.SOFTWAREDIR "
      "FROM t_deploy_devices d JOIN t_deploy_task t ON t.ID = d.DEPLOY_TASK_ID "
      "JOIN t_deploy_device_software l ON l.DEPLOY_TASK_ID = d.DEPLOY_TASK_ID "
      "JOIN t_device_software s ON s.ID = l.DEVICE_SOFTWARE_ID" +
      pendingCondition("d", "t") + "ORDER BY d.DEPLOY_TASK_ID, s.ID";
  if (db_query_bind(conn, sql.c_str(), deviceId, now()) != 0) return 0;
  std::vector<std::pair<int, TSoftwareLibrary>> rows;
  while (db_move_next_row(conn) == 0) {
    TSoftwareLibrary s;
    s.id = db_field_int(conn, 2);
    s.name = db_field_text(conn, 3);
    s.type = db_field_int(conn, 4);
    s.size = db_field_int(conn, 5);
    s.softwareDir = db_field_text(conn, 6);
    rows.emplace_back(db_field_int(conn, 1), std::move(s));
  }
  db_release_result(conn);
  for (const auto& [taskId, s] : rows) {
    TConfigSoftware item;
    item.DEPLOY_TASK_ID = taskId;
    item.NAME = s.name;
    item.TYPE = s.type;
    item.SIZE = s.size;
    // Without a copy the device's download fails and the device is recorded failed.
    provision::ensureSoftwareCopy(taskId, s);
    item.DOWNLOADNAME = provision::softwareCopyUrlName(taskId, s.name);
    items.push_back(std::move(item));
  }
  return 1;
}

int getProvisionSoftware(DbConnection* conn, const std::string& oui, const std::string& serialNumber,
                         std::vector<TConfigSoftware>& items) {
  int id = 0;
  return deviceIdOf(conn, oui, serialNumber, id) == 1 ? getProvisionSoftware(conn, id, items) : 0;
}

int getBackupDevice(DbConnection* conn, int deviceId, std::vector<TBackupDevice>& items) {
  if (!conn) return 0;
  const std::string sql =
      "SELECT DISTINCT b.BACKUP_TASK_ID, t.NAME, t.TYPE, t.BACKUPDIR "
      "FROM t_backup_devices b JOIN t_backup_task t ON t.ID = b.BACKUP_TASK_ID" +
      pendingCondition("b", "t") + "ORDER BY b.BACKUP_TASK_ID";
  if (db_query_bind(conn, sql.c_str(), deviceId, now()) != 0) return 0;
  while (db_move_next_row(conn) == 0) {
    TBackupDevice b;
    b.BACKUP_TASK_ID = db_field_int(conn, 1);
    b.NAME = db_field_text(conn, 2);
    b.TYPE = db_field_int(conn, 3);
    b.BACKUPDIR = db_field_text(conn, 4);
    items.push_back(std::move(b));
  }
  db_release_result(conn);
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

int foldFinishStatus(int soFar, bool rpcSucceeded) {
  if (soFar == kDeviceFailed || !rpcSucceeded) return kDeviceFailed;
  return kDeviceDone;
}
