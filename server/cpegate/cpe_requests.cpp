// The handlers of what a CPE asks of the ACS: Inform, GetRPCMethods, TransferComplete,
// AutonomousTransferComplete.
#include <algorithm>
#include <iterator>

#include "server/cpegate/connection_session.h"
#include "server/cpegate/content_refusal.h"
#include "server/cpegate/cpe_auth.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/method_table.h"
#include "server/cpegate/session_store.h"
#include "server/cpegate/session_work.h"

namespace {

std::string cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

}  // namespace

void onInform(PostRequest& post, const std::string&) {
  Owned<inform_struct, inform_struct_free> inform(inform_struct_new(0, 0));
  size_t rem = post.remaining;
  if (!inform || !cwmp_parse_rpc_methods("Inform", post.env, &rem, inform.get()))
    return post.fault(kFaultInvalidArguments, "Invalid arguments");
  Owned<inform_response_struct, inform_response_struct_free> response(
      inform_response_struct_new(static_cast<unsigned>(std::max(post.ep.settings().maxEnvelopes, 1))));
  if (!response) return post.fault(kFaultInternalError, "Internal error");

  // The session goes on in the highest version both sides support; the InformResponse says so.
  post.version = post.negotiatedVersion;
  const std::string refusal = deviceIdRefusal(inform->DeviceId);
  if (!refusal.empty()) return post.refuseContent("identity", refusal);
  auto s = newSession();
  s->oui = cwmp_string(inform->DeviceId.OUI);
  s->serialNumber = cwmp_string(inform->DeviceId.SerialNumber);
  s->productClass = cwmp_string(inform->DeviceId.ProductClass);
  s->cwmpVersion = post.version;
  for (size_t i = 0; i < inform->EventCount; ++i) s->events.push_back(cut(cwmp_string(inform->Event[i].EventCode), 64));
  // The Inform is acknowledged only once the device is stored; else the CPE informs again later.
  InformGate gate;
  gate.req = post.req;
  gate.challengedBefore = challengedBefore(post.conn);
  gate.peer = peerOf(post.conn);
  gate.verified = post.verified;
  const InformAnswer met = add_device_info(post.ep, *inform.get(), *s, gate);
  switch (met.outcome) {
    case InformOutcome::DatabaseFailed: return post.fault(kFaultRetryRequest, "Retry request");
    case InformOutcome::Refused: return post.fault(kFaultInvalidArguments, "Invalid arguments");
    case InformOutcome::Challenged:
      s->ended = true;  // no session began
      noteChallengedInform(post.conn, hrequest_get_header(post.req, "Authorization") ? std::string() : s->deviceKey());
      post.challenged = true;
      post.stale = met.stale;
      // Whatever the connection held is proven no more: the answer to the challenge is checked afresh.
      if (sessionOf(post.conn)) dropSession(post.conn);
      return;
    case InformOutcome::Stored: break;
  }
  post.reply("InformResponse", response.get());
  // The cookie lets the CPE continue the session on a new connection.
  s->token = post.ep.sessions().keep(s, gate.peer);
  if (!s->token.empty())
    httpd_set_header(post.conn, "Set-Cookie",
                     (std::string(kSessionCookie) + "=" + s->token + "; Path=" + post.ep.settings().registerDir +
                      "; HttpOnly")
                         .c_str());
  if (HostData* old = sessionOf(post.conn)) post.ep.sessions().drop(old->token);
  holdSession(post.conn, std::move(s));
}

void onGetRPCMethods(PostRequest& post, const std::string&) {
  // Only what this endpoint answers: RequestDownload and Kicked get "Method not supported".
  static const char* const methods[] = {"GetRPCMethods", "Inform", "TransferComplete", "AutonomousTransferComplete"};
  constexpr size_t count = std::size(methods);
  cwmp_text list[count];
  for (size_t i = 0; i < count; ++i) list[i] = cwmp_text_of(methods[i]);
  Owned<get_rpc_methods_response_struct, get_rpc_methods_response_struct_free> r(
      get_rpc_methods_response_struct_new(list, count));
  if (r)
    post.reply("GetRPCMethodsResponse", r.get());
  else
    post.fault(kFaultInternalError, "Internal error");
}

void onTransferComplete(PostRequest& post, const std::string&) {
  Owned<transfer_complete_struct, transfer_complete_struct_free> tc(transfer_complete_struct_new());
  size_t rem = post.remaining;
  if (!tc || !cwmp_parse_rpc_methods("TransferComplete", post.env, &rem, tc.get()))
    return post.fault(kFaultInvalidArguments, "Invalid arguments");
  // Acknowledged only once its outcome is stored: otherwise the CPE reports it again later.
  if (!save_transfer_complete(post.ep, sessionOf(post.conn), cwmp_string(tc->CommandKey), tc->FaultStruct.FaultCode,
                              cwmp_string(tc->FaultStruct.FaultString)))
    return post.fault(kFaultRetryRequest, "Retry request");
  post.reply("TransferCompleteResponse", nullptr);
}

void onAutonomousTransferComplete(PostRequest& post, const std::string&) {
  Owned<autonomous_transfer_complete_struct, autonomous_transfer_complete_struct_free> atc(
      autonomous_transfer_complete_struct_new());
  size_t rem = post.remaining;
  if (!atc || !cwmp_parse_rpc_methods("AutonomousTransferComplete", post.env, &rem, atc.get()))
    return post.fault(kFaultInvalidArguments, "Invalid arguments");
  save_autonomous_transfer(sessionOf(post.conn), *atc.get());
  post.reply("AutonomousTransferCompleteResponse", nullptr);
}
