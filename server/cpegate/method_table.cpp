// The table of messages and their handlers.
#include "server/cpegate/method_table.h"

#include <string_view>

#include "platform/toolbelt/utf8text.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/session_table.h"
#include "server/cpegate/session_work.h"

namespace {

struct MethodEntry {
  std::string_view name;
  void (*handler)(PostRequest&, const std::string& name);
};

constexpr MethodEntry kMethods[] = {
    // The CPE's requests.
    {"Inform", onInform},
    {"GetRPCMethods", onGetRPCMethods},
    {"TransferComplete", onTransferComplete},
    {"AutonomousTransferComplete", onAutonomousTransferComplete},
    // Its answers to the RPCs sent.
    {"GetParameterValuesResponse", onGetParameterValuesResponse},
    {"SetParameterValuesResponse", onSetParameterValuesResponse},
    {"AddObjectResponse", onAddObjectResponse},
    {"DownloadResponse", onTransferResponse},
    {"UploadResponse", onTransferResponse},
    {"DeleteObjectResponse", onDeleteObjectResponse},
    {"GetParameterNamesResponse", onGetParameterNamesResponse},
    {"GetParameterAttributesResponse", onGetParameterAttributesResponse},
    // Answers with nothing the ACS reads of them: their RPC is done.
    {"RebootResponse", onAnswerWithoutStatus},
    {"FactoryResetResponse", onAnswerWithoutStatus},
    {"GetRPCMethodsResponse", onAnswerWithoutStatus},
    {"SetParameterAttributesResponse", onAnswerWithoutStatus},
    {"GetQueuedTransfersResponse", onAnswerWithoutStatus},
    {"GetAllQueuedTransfersResponse", onAnswerWithoutStatus},
    {"ScheduleInformResponse", onAnswerWithoutStatus},
    {"SetVouchersResponse", onAnswerWithoutStatus},
    {"GetOptionsResponse", onAnswerWithoutStatus},
};

const MethodEntry* entryOf(const std::string& name) {
  for (const MethodEntry& entry : kMethods)
    if (entry.name == name) return &entry;
  return nullptr;
}

// Does what the session table says of the message (`name` empty: a Fault, or an empty POST).
void perform(PostRequest& post, SessionAction action, const std::string& name) {
  HostData* s = sessionOf(post.conn);
  const RPCFuncCallData* due = s ? s->current() : nullptr;
  switch (action) {
    case SessionAction::BeginSession:
    case SessionAction::AnswerRequest:
    case SessionAction::TakeAnswer:
      if (name.empty()) return answerSoapFault(post);
      if (const MethodEntry* entry = entryOf(name)) return entry->handler(post, name);
      return post.fault(kFaultInternalError, "Internal error");
    case SessionAction::NotSupported: return post.fault(kFaultMethodNotSupported, "Method not supported");
    case SessionAction::FailWrongAnswer:
      return failAwaitedRpc(post, "wrong answer: " + toolbelt::cutChars(name, 64) + " where " +
                                      (due ? due->method : std::string()) + "Response was awaited");
    case SessionAction::FailNoAnswer: return failAwaitedRpc(post, "no answer: an empty POST where the answer was due");
    case SessionAction::FailUnknown: return failAwaitedAnswer(post, "unknown element " + toolbelt::cutChars(name, 64));
    case SessionAction::SendNext:
      if (s && !s->listBuilt) build_rpc_list(post.ep, *s);
      return;
    case SessionAction::EndSession: post.endSession = true; return;
    case SessionAction::Count: break;
  }
}

// A session that ended on another connection is let go of first: the message is met as without one.
SessionState stateFor(PostRequest& post) {
  const SessionState state = sessionStateOf(sessionOf(post.conn));
  if (state == SessionState::Ended) dropSession(post.conn, post.ep.sessions());
  return state;
}

}  // namespace

bool isKnownAnswer(const std::string& name) { return isAnswerName(name) && entryOf(name) != nullptr; }

void dispatchMessage(PostRequest& post, const std::string& name) {
  const SessionState state = stateFor(post);
  perform(post, sessionAction(state, cpeMessageOf(sessionOf(post.conn), name, post.cpeId, post.idSent)), name);
}

void dispatchFault(PostRequest& post) {
  const SessionState state = stateFor(post);
  perform(post, sessionAction(state, cpeFaultOf(sessionOf(post.conn), post.cpeId, post.idSent)), std::string());
}

void dispatchEmptyPost(PostRequest& post) {
  perform(post, sessionAction(stateFor(post), CpeMessage::EmptyPost), std::string());
}
