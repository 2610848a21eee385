/*
 * Removes send counts whose work or device no longer exists. One query collects the device and key
 * pairs into memory, then each pair is deleted and committed by itself.
 */
#include "server/modules/provision/resend_counts.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/datavault/bind.h"

namespace provision {

// The query cuts the key at its colons: "cfg:12:7" gives KIND "cfg" and WORK 12, and the count
// stays while t_deploy_devices links the device to task 12. A key of another kind stays as long as
// its device exists.
int forgetSendCountsOfGoneWork(DbConnection* conn) {
  if (!conn) return -1;
  // Read without a lock first: the table is small, and most passes find nothing to remove.
  if (db_query_bind(conn,
                    "SELECT s.DEVICE_ID, s.RPCKEY FROM (SELECT DEVICE_ID, RPCKEY, SUBSTRING_INDEX(RPCKEY, ':', 1) AS KIND, "
                    "  CAST(SUBSTRING_INDEX(SUBSTRING_INDEX(RPCKEY, ':', 2), ':', -1) AS SIGNED) AS WORK FROM t_rpc_sends) s "
                    "LEFT JOIN t_device d ON d.ID = s.DEVICE_ID "
                    "WHERE d.ID IS NULL OR NOT (CASE "
                    "WHEN s.KIND IN ('cfg', 'sw') THEN EXISTS (SELECT 1 FROM t_deploy_devices w "
                    "  WHERE w.DEVICE_ID = s.DEVICE_ID AND w.DEPLOY_TASK_ID = s.WORK) "
                    "WHEN s.KIND = 'bak' THEN EXISTS (SELECT 1 FROM t_backup_devices b "
                    "  WHERE b.DEVICE_ID = s.DEVICE_ID AND b.BACKUP_TASK_ID = s.WORK) "
                    "WHEN s.KIND = 'op' THEN EXISTS (SELECT 1 FROM t_rpc_operator o WHERE o.DEVICEID = s.DEVICE_ID AND o.ID = s.WORK) "
                    "WHEN s.KIND = 'ping' THEN EXISTS (SELECT 1 FROM t_device_diagnose g "
                    "  WHERE g.DEVICEID = s.DEVICE_ID AND g.ID = s.WORK) "
                    "ELSE TRUE END)") != 0)
    return -1;
  std::vector<std::pair<int, std::string>> gone;
  while (db_move_next_row(conn) == 0) gone.emplace_back(db_field_int(conn, 1), db_field_text(conn, 2));
  // The pairs are copied out first because the deletes use the same connection.
  db_release_result(conn);
  db_rollback(conn);
  int removed = 0;
  for (const auto& [device, key] : gone) {
    // A failure here returns -1, but the deletes already committed stay done.
    if (!db_exec_commit(conn, "DELETE FROM t_rpc_sends WHERE DEVICE_ID = ? AND RPCKEY = ?", device, key)) return -1;
    ++removed;
  }
  return removed;
}

}  // namespace provision
