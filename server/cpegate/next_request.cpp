// The next queued RPC of a session, or its end.
#include "server/cpegate/next_request.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/toolbelt/log.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/cwmp_reply.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/resend_bound.h"
#include "server/cpegate/rpc_encode.h"
#include "server/cpegate/session_log.h"
#include "server/cpegate/session_work.h"

namespace {

constexpr const char* kTag = "CWMPD";

std::string nextRequestId(HostData& s, const std::string& method) {
  ++s.rpcSequence;
  char id[160];
  std::snprintf(id, sizeof id, "intrnl.unset.id.%s%ld.%d", method.c_str(), static_cast<long>(gettid()), s.rpcSequence);
  return id;
}

}  // namespace

void endSession(CwmpEndpoint& ep, httpd_conn_t* conn, HostData* s) {
  if (s) {
    settle_sends(ep, *s);
    bool hasTask = false;
    for (const RPCFuncCallData& rpc : s->rpcList) hasTask = hasTask || rpc.kind == kRpcTask;
    if (hasTask) {
      PooledConnection db(ep.pool());
      save_task_device_status(ep, *s, db.get());
      save_task_notes(ep, *s, db.get());
    }
    note_wake_pair_outcome(*s);
    log_session_end(*s, s->denied ? "denied" : "done");
    s->ended = true;
    dropSession(conn, ep.sessions());
  }
  sendNoContent(conn);
}

void sendNextOrEnd(CwmpEndpoint& ep, httpd_conn_t* conn, HostData* s) {
  while (s && s->rpcCursor < s->rpcCount && s->rpcCursor < static_cast<int>(s->rpcList.size())) {
    if (httpd_client_gone(conn)) return;  // nobody will read the request
    ++s->rpcCursor;
    RPCFuncCallData& rpc = *s->current();
    if (rpc.unsent) continue;
    std::string body, reason;
    const std::string id = nextRequestId(*s, rpc.method);
    if (encodeRpcRequest(rpc, s->cwmpVersion, id, body, reason)) {
      rpc.sentId = id;
      note_send(ep, *s, rpc);
      sendEnvelopes(conn, body);
      return;
    }
    qarv_log(3, 7, kTag, "%s", reason.c_str());
    rpc.status = -1;
    rpc.faultText = rpcNotSentText(reason);
    if (rpc.kind == kRpcOperator || rpc.kind == kRpcTask || rpc.kind == kRpcPing) {
      PooledConnection db(ep.pool());
      if (rpc.kind == kRpcOperator) save_rpc_operator_result(ep, *s, db.get());
      if (rpc.kind == kRpcPing) save_ping_start(ep, *s, db.get());
      if (task_outcomes_due(*s)) save_task_outcomes(ep, *s, db.get());
    }
  }
  endSession(ep, conn, s);
}
