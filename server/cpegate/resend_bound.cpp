/*
 * Keeps a per-device, per-key count of sends in t_rpc_sends and fails work whose count has reached
 * the limit. note_send raises the count and leaves the key in the session's countedKey; the next
 * different key, or settle_sends, clears it and deletes the row if an outcome arrived. Rows left
 * behind are what end_worn_out_work reads when a later list is built, so it must run before those
 * RPCs go out.
 */
#include "server/cpegate/resend_bound.h"

#include <algorithm>
#include <map>

#include "platform/datavault/bind.h"
#include "platform/toolbelt/log.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/session_work.h"

namespace {

constexpr const char* kTag = "CWMPD";

bool forget(DbConnection* conn, int deviceId, const std::string& key) {
  return db_exec_commit(conn, "DELETE FROM t_rpc_sends WHERE DEVICE_ID = ? AND RPCKEY = ?", deviceId, key) == 1;
}

// The counted key's work is over in this session: its send no longer counts when the RPC sent last
// under it (at list positions up to `end`, 1-based) has an outcome; without one it stays counted.
void settleCounted(CwmpEndpoint& ep, HostData& s, int end) {
  if (s.countedKey.empty()) return;
  const RPCFuncCallData* last = nullptr;
  // Searches backwards, so the latest sent RPC of the key decides. The clamp keeps the index
  // inside the list: with end 5 and 3 RPCs it starts at position 3.
  for (int i = std::min(end, static_cast<int>(s.rpcList.size())); i >= 1 && !last; --i)
    if (s.rpcList[i - 1].key == s.countedKey && !s.rpcList[i - 1].unsent) last = &s.rpcList[i - 1];
  if (last && rpcHasOutcome(*last)) {
    PooledConnection db(ep.pool());
    forget(db.get(), s.deviceId, s.countedKey);
  }
  // Cleared even when the row stays, so a later send of the same key counts again.
  s.countedKey.clear();
}

}  // namespace

std::string cut_sends_reason(int sends) {
  return "sent " + std::to_string(sends) + " times; the CPE's session ended each time before its answer";
}

bool resent_until_answered(const RPCFuncCallData& rpc) {
  return rpc.kind == kRpcTask || rpc.kind == kRpcOperator || (rpc.kind == kRpcPing && rpc.ownerId != 0);
}

void note_send(CwmpEndpoint& ep, HostData& s, const RPCFuncCallData& rpc) {
  const bool counted = resent_until_answered(rpc) && s.deviceId != 0 && !rpc.key.empty();
  if (counted && s.countedKey == rpc.key) return;
  // Stops one short of the cursor, leaving the RPC at the cursor out of the search; settle_sends
  // includes it.
  settleCounted(ep, s, s.rpcCursor - 1);
  if (!counted) return;
  PooledConnection db(ep.pool());
  // A send that could not be counted is sent all the same: only its bound is lost.
  if (db_exec_commit(db.get(),
                     "INSERT INTO t_rpc_sends (DEVICE_ID, RPCKEY, SENT) VALUES (?, ?, 1)"
                     " ON DUPLICATE KEY UPDATE SENT = SENT + 1",
                     s.deviceId, rpc.key) == 1)
    s.countedKey = rpc.key;
}

void settle_sends(CwmpEndpoint& ep, HostData& s) { settleCounted(ep, s, s.rpcCursor); }

void end_worn_out_work(CwmpEndpoint& ep, HostData& s, DbConnection* conn, size_t first) {
  if (s.deviceId == 0 || !conn) return;
  bool any = false;
  // Spares the query when nothing queued is of a counted kind.
  for (size_t i = first; i < s.rpcList.size() && !any; ++i) any = resent_until_answered(s.rpcList[i]);
  if (!any) return;
  if (db_query_bind(conn, "SELECT RPCKEY, SENT FROM t_rpc_sends WHERE DEVICE_ID = ? AND SENT >= ?", s.deviceId,
                    kMostCutSends) != 0)
    return;
  // Copied out and released first, because the loop below writes on the same connection.
  std::map<std::string, int> worn;
  while (db_move_next_row(conn) == 0) worn[db_field_text(conn, 1)] = db_field_int(conn, 2);
  db_release_result(conn);
  for (const auto& [key, sends] : worn) {
    const std::string reason = cut_sends_reason(sends);
    const RPCFuncCallData* ended = nullptr;
    for (size_t i = first; i < s.rpcList.size(); ++i) {
      RPCFuncCallData& rpc = s.rpcList[i];
      if (rpc.key != key || !resent_until_answered(rpc)) continue;
      rpc.unsent = true;
      rpc.status = -1;
      rpc.faultText = reason;
      // One key may cover several RPCs: all are marked failed, but only the first is logged and
      // saved.
      if (!ended) ended = &rpc;
    }
    // A worn key with no RPC in this list keeps its row.
    if (!ended) continue;
    qarv_log(4, 7, kTag, "%s of device %s: %s; it ends failed, and the work queued behind it goes on.",
             work_name(*ended).c_str(), s.deviceKey().c_str(), reason.c_str());
    if (ended->kind == kRpcOperator) save_operator_outcome(ep, s, conn, *ended);
    if (ended->kind == kRpcPing) ep.inventory().diagnoseFailed(conn, ended->ownerId, s.deviceId, 0, reason);
    forget(conn, s.deviceId, key);
  }
  // Task RPCs have no branch in the loop; their outcomes are saved together once every worn key is
  // marked.
  if (task_outcomes_due(s)) save_task_outcomes(ep, s, conn);
}
