#include "server/cpegate/kept_writes.h"

#include "platform/datavault/bind.h"
#include "platform/toolbelt/utf8text.h"
#include "server/cpegate/polls.h"
#include "server/cpegate/session.h"

namespace {

bool writeOperatorOutcome(DeviceInventory& inv, DbConnection* conn, KeptOutcome& k) {
  std::string method;
  const int found = inv.queryRpcOperatorMethod(conn, k.ownerId, method);
  if (found < 0) return false;
  if (found == 0) return true;
  if (!(k.stepsDone & kStepResult)) {
    if (inv.updateRpcOperatorResult(conn, k.ownerId, k.text) == 0) return false;
    k.stepsDone |= kStepResult;
  }
  const bool restarts = method == "Reboot" || method == "FactoryReset";
  if (restarts && k.ok && !(k.stepsDone & kStepStatus)) {
    // The device goes away for a while; its clients hear of it at once.
    if (inv.updateDeviceStatusForID(conn, k.deviceId, 0) == 0) return false;
    k.stepsDone |= kStepStatus;
    push_device_status(inv, conn, k.deviceId);
  }
  if (!(k.stepsDone & kStepNote)) {
    const int type = !restarts ? kNoteOperatorRpc : method == "Reboot" ? kNoteReboot : kNoteFactoryReset;
    if (inv.addInteractionNote(conn, k.deviceId, type, k.ok ? "Success!" : "Fail!") == 0) return false;
    k.stepsDone |= kStepNote;
  }
  return inv.rpcOperatorComplete(conn, k.ownerId, !k.ok) != 0;
}

bool writeTaskOutcome(PendingWorkSource& work, DbConnection* conn, const KeptOutcome& k) {
  return (k.taskKind == kTaskBackup ? work.updateDeviceBackupStatus(conn, k.ownerId, k.deviceId, k.finish, k.code,
                                                                    k.text, k.linesApplied, k.lineCount)
                                    : work.updateDeviceDeployStatus(conn, k.ownerId, k.deviceId, k.finish, k.code,
                                                                    k.text, k.linesApplied, k.lineCount)) != 0;
}

}  // namespace

bool write_kept_outcome(DeviceInventory& inventory, PendingWorkSource& work, DbConnection* conn, KeptOutcome& k) {
  switch (k.kind) {
    case KeptOutcome::kOperatorResult: return writeOperatorOutcome(inventory, conn, k);
    case KeptOutcome::kTaskRow: return writeTaskOutcome(work, conn, k);
    case KeptOutcome::kTransferWait:
      return work.addTransferWait(conn, k.deviceId, k.key, k.taskKind, k.ownerId, k.since) == 1;
    default: return true;
  }
}

void note_unwritten_outcome(DbConnection* conn, const KeptOutcome& k, bool refused, const std::string& why) {
  if (!conn || k.kind != KeptOutcome::kTaskRow) return;
  const int rowKind = k.taskKind == kTaskBackup ? 1 : 0;
  if (refused)
    db_exec_commit(conn,
                   "INSERT INTO t_unwritten_outcomes (ROWKIND, TASK_ID, DEVICE_ID, REASON) VALUES (?, ?, ?, ?)"
                   " ON DUPLICATE KEY UPDATE REASON = VALUES(REASON)",
                   rowKind, k.ownerId, k.deviceId, toolbelt::cutChars(why, 1023));
  else
    db_exec_commit(conn, "DELETE FROM t_unwritten_outcomes WHERE ROWKIND = ? AND TASK_ID = ? AND DEVICE_ID = ?",
                   rowKind, k.ownerId, k.deviceId);
}
