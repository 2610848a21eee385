// The inventory and provisioning modules behind the endpoint's two interfaces. A module (or a part of
// one) that this build lacks answers "nothing there": devices are not found, no work is pending.
#include "server/cpegate/ports.h"

#include "platform/datavault/bind.h"

#include "server/modules/inventory/device_row.h"
#include "server/modules/inventory/device_type.h"
#include "server/modules/inventory/device_wire.h"
#include "server/modules/inventory/interaction_notes.h"
#include "server/modules/inventory/notify.h"
#include "server/modules/provision/deploy_task_store.h"
#include "server/modules/provision/backup_task_store.h"
#include "server/modules/provision/backup_return.h"
#include "server/modules/provision/transfer_wait.h"

namespace {

// Which kinds of work (PendingWork) the device whose ID the SQL expression `deviceId` gives may have
// pending: deploy, backup, operator RPC, diagnostics, monitor. Each part is wider than its kind's own
// query (task state and dispatch time are left to those): it may say "maybe" for nothing, never "no"
// for something.
std::string pendingWorkKinds(const char* deviceId) {
  std::string id = deviceId;
  return "(EXISTS(SELECT 1 FROM t_deploy_devices WHERE DEVICE_ID = " + id +
         " AND (FINISH_STATUS = -1 OR (FINISH_STATUS = 2 AND WAKE_FAILED = 1)))"
         " + 2 * EXISTS(SELECT 1 FROM t_backup_devices WHERE DEVICE_ID = " + id +
         " AND (FINISH_STATUS = -1 OR (FINISH_STATUS = 2 AND WAKE_FAILED = 1)))"
         " + 4 * EXISTS(SELECT 1 FROM t_rpc_operator WHERE DEVICEID = " + id +
         " AND STATUS = " + std::to_string(RPC_OPERATOR_PENDING) + ")"
         " + 8 * EXISTS(SELECT 1 FROM t_device_diagnose WHERE DEVICEID = " + id +
         " AND STATUS = " + std::to_string(DIAGNOSE_PENDING) + ")"
         " + 16 * EXISTS(SELECT 1 FROM t_data_stat_devices WHERE DEVICEID = " + id + " AND STATUS = 0))";
}

// The look itself: the kinds the device may have pending (kWorkAny when the look failed), 0 when it
// surely has none.
int lookForPendingWork(DbConnection* conn, int deviceId) {
  if (!conn || deviceId <= 0) return kWorkAny;
  static const std::string sql = "SELECT " + pendingWorkKinds("?");
  if (db_query_bind(conn, sql.c_str(), deviceId, deviceId, deviceId, deviceId, deviceId) != 0) return kWorkAny;
  const int kinds = db_move_next_row(conn) == 0 ? db_field_int(conn, 1) : kWorkAny;
  db_release_result(conn);
  return kinds & kWorkAny;
}

// Reads of several tables in one statement (one round trip instead of one each): a UNION ALL whose
// rows carry their part's number in the first column and the part's columns in a range of their own,
// NULL elsewhere, so that no result column mixes the types or collations of two tables.
struct ReadPart {
  int columns;
  std::string selectList;
  std::string source;  // FROM and WHERE
};
struct UnionRead {
  std::string sql;
  std::vector<int> at;  // each part's first column
};
UnionRead unionOfParts(const std::vector<ReadPart>& parts) {
  UnionRead read;
  std::string& sql = read.sql;
  int total = 0;
  for (const ReadPart& p : parts) total += p.columns;
  int before = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    read.at.push_back(2 + before);
    sql += i ? " UNION ALL SELECT " : "SELECT ";
    sql += std::to_string(i);
    for (int n = 0; n < before; ++n) sql += ", NULL";
    sql += ", " + parts[i].selectList;
    for (int n = before + parts[i].columns; n < total; ++n) sql += ", NULL";
    sql += " FROM " + parts[i].source;
    before += parts[i].columns;
  }
  return read;
}

using inventory::kDeviceColumnCount;
const std::string kDeviceByKey = "t_device WHERE OUI = ? AND SERIALNUMBER = ?";

// The look that the device's queued-work marker asks for, after the device's read.
void lookWhereMarked(DbConnection* conn, TDevice& device, int workSeq, int idleSeq, int& pending) {
  if (workSeq == idleSeq) {
    pending = 0;
    return;
  }
  pending = lookForPendingWork(conn, device.ID);
  if (pending == 0) device.markIdleAt = workSeq;
}

class ModuleInventory : public DeviceInventory {
 public:
  void addDeviceType(DbConnection* conn, const std::string& productClass, const std::string& oui,
                     const std::string& manufacturer) override {
    TDeviceType type;
    type.name = productClass;
    type.OUI = oui;
    type.manufacturer = manufacturer;
    type.addDeviceType(conn);
  }
  int queryDevice(DbConnection* conn, TDevice& device, const std::string& oui, const std::string& serial) override {
    return device.queryDevice(conn, oui, serial);
  }
  // The Inform's look. A device whose queued-work marker says nothing was queued since a session last
  // found nothing needs no look at all; else the look runs, and when it finds nothing the device's
  // update records the marker's value as read (work queued meanwhile has moved it on).
  int queryDeviceAndPending(DbConnection* conn, TDevice& device, const std::string& oui, const std::string& serial,
                            int& pending) override {
    pending = kWorkAny;
    if (!conn) return -1;
    static const std::string sql = std::string("SELECT WORKSEQ, IDLESEQ, ") + inventory::kDeviceColumns +
                                   " FROM t_device WHERE OUI = ? AND SERIALNUMBER = ?";
    if (db_query_bind(conn, sql.c_str(), oui, serial) != 0)
      return -1;
    if (db_move_next_row(conn) != 0) return 0;
    const int workSeq = db_field_int(conn, 1);
    const int idleSeq = db_field_int(conn, 2);
    inventory::readDeviceRow(conn, device, 3);
    db_release_result(conn);
    lookWhereMarked(conn, device, workSeq, idleSeq, pending);
    return 1;
  }
  int queryDeviceAndUsers(DbConnection* conn, TDevice& device, const std::string& oui, const std::string& serial,
                          int& pending, std::vector<TCPEAuthParam>& users) override {
    NewDeviceFacts facts;
    const int found = readDeviceWith(conn, device, oui, serial, nullptr, pending, facts);
    for (TCPEAuthParam& u : facts.users) users.push_back(std::move(u));
    return found;
  }
  int queryDeviceForBoot(DbConnection* conn, TDevice& device, const std::string& oui, const std::string& serial,
                         const std::string& productClass, int& pending, NewDeviceFacts& facts) override {
    return readDeviceWith(conn, device, oui, serial, &productClass, pending, facts);
  }
  // The device and the push's listeners in one statement.
  int readForRegistration(DbConnection* conn, const std::string& oui, const std::string& serial,
                          RegistrationReads& reads) override {
    if (!conn) return -1;
    static const UnionRead read =
        unionOfParts({{kDeviceColumnCount, inventory::kDeviceColumns, kDeviceByKey},
                      {inventory::kListenerColumnCount, inventory::kListenerSelectList, inventory::kListenerSource}});
    const std::vector<int>& at = read.at;
    if (db_query_bind(conn, read.sql.c_str(), oui, serial,
                      inventory::kDevicePasswordRight) != 0)
      return 0;
    reads.found = 0;
    while (db_move_next_row(conn) == 0) {
      if (db_field_int(conn, 1) == 0) {
        reads.found = 1;
        inventory::readDeviceRow(conn, reads.known, at[0]);
      } else {
        reads.listeners.push_back(inventory::readListener(conn, at[1]));
      }
    }
    db_release_result(conn);
    reads.listenersRead = true;
    return 1;
  }
  int addDevice(DbConnection* conn, TDevice& device) override { return device.addDevice(conn); }
  // The push carries the record as inserted: with the server's strict mode a value is stored as bound
  // or not at all, so no read of the row is needed.
  int registerDevice(DbConnection* conn, TDevice& device, const RegistrationReads& reads,
                     std::function<void()>& announce) override {
    const int added = device.insertDevice(conn);
    if (added != 1) return added;
    announce = reads.listenersRead ? inventory::deviceNotifyTo(reads.listeners, 1, device)
                                   : inventory::prepareDeviceNotify(conn, 1, device.OUI, device.serialNumber);
    return added;
  }
  int updateDevice(DbConnection* conn, TDevice& device, const TDevice& asRead) override {
    return inventory::updateSeenSuffices(asRead, device) ? device.updateSeen(conn) : device.updateDevice(conn);
  }
  int bindAuthUser(DbConnection* conn, int deviceId, int fromUserId, int toUserId, int* holder) override {
    return TDevice::bindAuthUser(conn, deviceId, fromUserId, toUserId, holder);
  }
  void addDeviceNotify(DbConnection* conn, const std::string& oui, const std::string& serial) override {
    ::addDeviceNotify(conn, oui, serial);
  }
  void updateDeviceNotify(DbConnection* conn, const std::string& oui, const std::string& serial) override {
    ::updateDeviceNotify(conn, oui, serial);
  }
  int queryAllDevicePoll(DbConnection* conn, std::vector<DevicePollData>& list) override {
    return TDevice::queryAllDevicePoll(conn, list);
  }
  int updateDeviceStatusForID(DbConnection* conn, int id, int status) override {
    return TDevice::updateDeviceStatusForID(conn, id, status);
  }
  int queryDeviceStatus(DbConnection* conn, int id, DeviceStatusData& data) override {
    return TDevice::queryDeviceStatus(conn, id, data);
  }
  int queryDeviceRequestURLForID(DbConnection* conn, int id, ConnectionData& data) override {
    return TDevice::queryDeviceRequestURLForID(conn, id, data);
  }
  int getInitialRpcOperator(DbConnection* conn, const std::string& oui, const std::string& serial,
                            std::vector<TRpcOperatorData>& list) override {
    return ::getInitialRpcOperator(conn, oui, serial, list);
  }
  int queryRpcOperatorMethod(DbConnection* conn, int id, std::string& method) override {
    // A row that is not there and a read that failed are told apart: only the second is tried again.
    if (!conn || db_query_bind(conn, "SELECT METHOD FROM t_rpc_operator WHERE ID = ?", id) != 0) return -1;
    const bool found = db_move_next_row(conn) == 0;
    if (found) method = db_field_text(conn, 1);
    db_release_result(conn);
    return found ? 1 : 0;
  }
  int updateRpcOperatorResult(DbConnection* conn, int id, const std::string& resultText) override {
    TRpcOperator op;
    op.id = id;
    op.resultText = resultText;
    return op.updateRpcOperatorResult(conn);
  }
  int rpcOperatorComplete(DbConnection* conn, int id, bool failed) override {
    return ::rpcOperatorComplete(conn, id, failed);
  }
  int getDaignoseParam(DbConnection* conn, const std::string& oui, const std::string& serial,
                       std::vector<TDiagnoseParam>& list) override {
    return ::getDaignoseParam(conn, oui, serial, list);
  }
  void daignoseComplete(DbConnection* conn, const TDiagnoseResult& result, int deviceId) override {
    ::daignoseComplete(conn, result, deviceId);
  }
  void diagnoseTaken(DbConnection* conn, int id, int deviceId) override { ::diagnoseTaken(conn, id, deviceId); }
  void diagnoseFailed(DbConnection* conn, int id, int deviceId, int faultCode, const std::string& reason) override {
    ::diagnoseFailed(conn, id, deviceId, faultCode, reason);
  }
  int addInteractionNote(DbConnection* conn, int deviceId, int operationType, const std::string& text) override {
    TInteractionNotes note;
    note.deviceId = deviceId;
    note.operationType = operationType;
    note.text = text;
    return note.addInteractionNotes(conn);
  }
 private:
  // The device and the users in one statement, with its type's row where productClass is given (a
  // boot: a new device's Inform then needs no other read); the look as queryDeviceAndPending takes it.
  int readDeviceWith(DbConnection* conn, TDevice& device, const std::string& oui, const std::string& serial,
                     const std::string* productClass, int& pending, NewDeviceFacts& facts) {
    pending = kWorkAny;
    facts = NewDeviceFacts();
    if (!conn) return -1;
    const ReadPart devicePart{2 + kDeviceColumnCount, std::string("WORKSEQ, IDLESEQ, ") + inventory::kDeviceColumns,
                              kDeviceByKey};
    const ReadPart usersPart{kCpeAuthUserColumnCount, kCpeAuthUserColumns, kCpeAuthUserSource};
    static const UnionRead withType = unionOfParts({devicePart, {1, "ID", "t_device_type WHERE NAME = ?"}, usersPart});
    static const UnionRead plain = unionOfParts({devicePart, usersPart});
    const UnionRead& read = productClass ? withType : plain;
    const std::vector<int>& at = read.at;
    const int rc = productClass ? db_query_bind(conn, read.sql.c_str(), oui,
                                                serial, *productClass)
                                : db_query_bind(conn, read.sql.c_str(), oui,
                                                serial);
    if (rc != 0) return -1;
    const int usersAt = at.back();
    const int usersPartNo = static_cast<int>(at.size()) - 1;
    int found = 0, workSeq = 0, idleSeq = 0;
    while (db_move_next_row(conn) == 0) {
      const int part = db_field_int(conn, 1);
      if (part == 0) {
        found = 1;
        workSeq = db_field_int(conn, at[0]);
        idleSeq = db_field_int(conn, at[0] + 1);
        inventory::readDeviceRow(conn, device, at[0] + 2);
      } else if (part == usersPartNo) {
        facts.users.push_back(readCpeAuthUser(conn, usersAt));
      } else {
        facts.typeKnown = true;
      }
    }
    db_release_result(conn);
    facts.read = true;
    if (found == 1) lookWhereMarked(conn, device, workSeq, idleSeq, pending);
    return found;
  }

 public:
  bool inModuleTables() const override { return true; }
};

class ModuleWorkSource : public PendingWorkSource {
 public:
  int getProvisionContent(DbConnection* conn, int deviceId, std::vector<TConfigContent>& items) override {
    return ::getProvisionContent(conn, deviceId, items);
  }
  int getProvisionSoftware(DbConnection* conn, int deviceId, std::vector<TConfigSoftware>& items) override {
    return ::getProvisionSoftware(conn, deviceId, items);
  }
  int getBackupDevice(DbConnection* conn, int deviceId, std::vector<TBackupDevice>& items) override {
    return ::getBackupDevice(conn, deviceId, items);
  }
  int getProvisionWork(DbConnection* conn, int deviceId, int kinds, std::vector<TConfigContent>& content,
                       std::vector<TConfigSoftware>& software, std::vector<TBackupDevice>& backups) override {
    return ::getProvisionWork(conn, deviceId, (kinds & kWorkDeploy) != 0, (kinds & kWorkBackup) != 0, content,
                              software, backups);
  }

  int anythingPending(DbConnection* conn, int deviceId) override { return lookForPendingWork(conn, deviceId); }

  // Only the start is written: the status from then on is the one the module derives from the rows,
  // and what an operator or the hub's poll wrote meanwhile stays.
  void markDeployTaskRunning(DbConnection* conn, int taskId, long long now) override {
    markTaskStarted(conn, "t_deploy_task", taskId, now, true);
  }
  int updateDeviceDeployStatus(DbConnection* conn, int taskId, int deviceId, int finishStatus, int faultCode,
                               const std::string& faultString, int linesApplied, int lineCount) override {
    return TDeployTask::updateDeviceDeployStatus(conn, taskId, deviceId, finishStatus, faultCode, faultString,
                                                 linesApplied, lineCount);
  }
  int addTransferWait(DbConnection* conn, int deviceId, const std::string& commandKey, int taskKind, int taskId,
                      long long since) override {
    return ::addTransferWait(conn, deviceId, commandKey, taskKind, taskId, since);
  }
  int ageTransferWaits(DbConnection* conn, long long seconds) override { return ::ageTransferWaits(conn, seconds); }
  int queryTransferWaits(DbConnection* conn, int deviceId, long long longestWait,
                         std::vector<std::pair<int, int>>& tasks) override {
    return ::queryTransferWaits(conn, deviceId, longestWait, tasks);
  }
  int finishTransfer(DbConnection* conn, int deviceId, const std::string& commandKey, int faultCode,
                     const std::string& faultString) override {
    return ::finishTransfer(conn, deviceId, commandKey, faultCode, faultString);
  }
  int finishUnwaitedTransfer(DbConnection* conn, int deviceId, int taskKind, int taskId, int faultCode,
                             const std::string& faultString) override {
    return ::finishUnwaitedTransfer(conn, deviceId, taskKind, taskId, faultCode, faultString);
  }
  int deployTaskDescription(DbConnection* conn, int taskId, std::string& description) override {
    TDeployTask task;
    if (task.queryTaskForID(conn, taskId) == 0) return 0;
    description = task.DESCRIPTION;
    return 1;
  }

  // A backup task's start is that of its latest upload.
  void markBackupTaskRunning(DbConnection* conn, int taskId, long long now) override {
    markTaskStarted(conn, "t_backup_task", taskId, now, false);
  }
  int updateDeviceBackupStatus(DbConnection* conn, int taskId, int deviceId, int finishStatus, int faultCode,
                               const std::string& faultString, int linesApplied, int lineCount) override {
    // An upload the CPE calls done is done once its file reached an operator's client.
    const provision::BackupRowOutcome kept =
        provision::backupRowOutcome(conn, taskId, deviceId, {finishStatus, faultCode, faultString});
    return TBackupDeviceTask::updateDeviceBackupStatus(conn, taskId, deviceId, kept.finish, kept.faultCode,
                                                       kept.faultString, linesApplied, lineCount);
  }
  int backupTaskDescription(DbConnection* conn, int taskId, std::string& description) override {
    TBackupDeviceTask task;
    if (task.queryBackupDeviceTaskForID(conn, taskId) == 0) return 0;
    description = task.DESCRIPTION;
    return 1;
  }
};

}  // namespace

std::unique_ptr<DeviceInventory> makeModuleInventory() { return std::make_unique<ModuleInventory>(); }
std::unique_ptr<PendingWorkSource> makeModuleWorkSource() { return std::make_unique<ModuleWorkSource>(); }
