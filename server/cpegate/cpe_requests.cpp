// The handlers of what a CPE asks of the ACS: Inform, GetRPCMethods, TransferComplete,
// AutonomousTransferComplete.
#include <algorithm>
#include <iterator>

#include "platform/toolbelt/utf8text.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/content_refusal.h"
#include "server/cpegate/cpe_auth.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/method_table.h"
#include "server/cpegate/refusals.h"
#include "server/cpegate/session_store.h"
#include "server/cpegate/session_work.h"
#include "server/cpegate/users_poll.h"

namespace {

constexpr int kFaultVersionIncompatible = 8006;

// The CPE lists the versions it speaks (SupportedCWMPVersions) and none of them is one this side
// knows: TR-069 has the ACS answer such an Inform with Fault 8006 rather than choose a version for it.
bool sharesNoVersion(const PostRequest& post) {
  if (CWMP_SESSION_USE_VERSION(post.negotiatedVersion) >= 0) return false;
  Owned<soap_header_struct, soap_header_struct_free> h(soap_header_struct_new());
  size_t rem = post.remaining;
  if (!h || !cwmp_parse_soap_header(post.env, &rem, h.get())) return false;
  const std::string listed = cwmp_string(h->SupportedCWMPVersions);
  return listed.find_first_not_of(" \t\r\n") != std::string::npos;
}

// Meets the Inform; false when it was answered with a Fault (or challenged): no session stands on it.
bool meetInform(PostRequest& post) {
  Owned<inform_struct, inform_struct_free> inform(inform_struct_new(0, 0));
  size_t rem = post.remaining;
  if (!inform || !cwmp_parse_rpc_methods("Inform", post.env, &rem, inform.get())) {
    post.fault(kFaultInvalidArguments, "Invalid arguments");
    return false;
  }
  // A body is one envelope (TR-069 has the ACS say 1 here): [CWMPD] MaxEnvelopes is kept, not sent.
  Owned<inform_response_struct, inform_response_struct_free> response(inform_response_struct_new(1));
  if (!response) {
    post.fault(kFaultInternalError, "Internal error");
    return false;
  }

  // The session goes on in the highest version both sides support; the InformResponse says so.
  post.version = post.negotiatedVersion;
  if (sharesNoVersion(post)) {
    post.fault(kFaultVersionIncompatible, get_cwmp_fault_string(kFaultVersionIncompatible));
    return false;
  }
  const std::string refusal = deviceIdRefusal(inform->DeviceId);
  if (!refusal.empty()) {
    post.refuseContent("identity", refusal);
    return false;
  }
  auto s = newSession();
  s->oui = cwmp_string(inform->DeviceId.OUI);
  s->serialNumber = cwmp_string(inform->DeviceId.SerialNumber);
  s->productClass = cwmp_string(inform->DeviceId.ProductClass);
  s->cwmpVersion = post.version;
  for (size_t i = 0; i < inform->EventCount; ++i) s->events.push_back(toolbelt::cutChars(cwmp_string(inform->Event[i].EventCode), 64));
  // The Inform is acknowledged only once the device is stored; else the CPE informs again later.
  InformGate gate;
  gate.req = post.req;
  gate.challengedBefore = challengedBefore(post.conn);
  gate.peer = peerOf(post.conn);
  gate.verified = post.verified;
  gate.unchecked = post.unchecked;
  const InformAnswer met = add_device_info(post.ep, *inform.get(), *s, gate);
  switch (met.outcome) {
    case InformOutcome::DatabaseFailed: {
      // The database away (a statement of this Inform could not reach it, or the users' poll found it
      // so): later, as every CPE without a session is told while it is; a statement that failed alone
      // asks the CPE to inform again.
      if (post.ep.rememberedUsers().away()) {
        post.later = true;
        return false;
      }
      post.fault(kFaultRetryRequest, "Retry request");
      return false;
    }
    case InformOutcome::Refused:
      post.fault(kFaultInvalidArguments, "Invalid arguments");
      return false;
    case InformOutcome::Challenged:
      s->ended = true;  // no session began
      noteChallengedInform(post.conn, hrequest_get_header(post.req, "Authorization") ? std::string() : s->deviceKey());
      // Whatever the connection held is proven no more: the answer to the challenge is checked afresh.
      if (sessionOf(post.conn)) dropSession(post.conn, post.ep.sessions());
      // A failure under its address's hold is answered as the withheld are, the connection closed.
      if (met.withheldMs > 0) {
        if (met.recorded)
          cpegate::send_withheld(post.conn, met.withheldMs);
        else
          cpegate::answer_withheld(post.ep.pool(), post.conn, gate.peer, s->deviceKey(), met.withheldMs);
        post.closed = true;
        return false;
      }
      post.challenged = true;
      post.stale = met.stale;
      return false;
    case InformOutcome::Stored: break;
  }
  post.reply("InformResponse", response.get());
  // The cookie lets the CPE continue the session on a new connection, idle for as long as the CPE said
  // it waits in its session (within the store's bounds). A session without a device (its credentials
  // not checked, or no device added) has no work to continue: it takes no place, and gets no cookie.
  SessionStore& store = post.ep.sessions();
  if (s->deviceId != 0)
    s->token = store.keep(s, gate.peer, SessionStore::Clock::now(), store.idleTimeFor(post.sessionTimeout));
  if (!s->token.empty())
    httpd_set_header(post.conn, "Set-Cookie",
                     (std::string(kSessionCookie) + "=" + s->token + "; Path=" + post.ep.settings().registerDir +
                      "; HttpOnly")
                         .c_str());
  if (HostData* old = sessionOf(post.conn)) post.ep.sessions().drop(old->token);
  holdSession(post.conn, std::move(s));
  return true;
}

}  // namespace

void onInform(PostRequest& post, const std::string&) { meetInform(post); }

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
  // Before any Inform it names no device: asking a retry would only bring it again the same way.
  HostData* s = sessionOf(post.conn);
  if (!s) return post.refuseContent("session", "TransferComplete before any Inform");
  Owned<transfer_complete_struct, transfer_complete_struct_free> tc(transfer_complete_struct_new());
  size_t rem = post.remaining;
  if (!tc || !cwmp_parse_rpc_methods("TransferComplete", post.env, &rem, tc.get()))
    return post.fault(kFaultInvalidArguments, "Invalid arguments");
  // Acknowledged only once its outcome is stored: otherwise the CPE reports it again later.
  if (!save_transfer_complete(post.ep, *s, cwmp_string(tc->CommandKey), tc->FaultStruct.FaultCode,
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
