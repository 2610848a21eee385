// The session's table of states and messages.
#include "server/cpegate/session_table.h"

#include <array>
#include <string_view>

#include "server/cpegate/method_table.h"
#include "server/cpegate/post_request.h"

namespace {

using A = SessionAction;
using M = CpeMessage;
constexpr size_t kStates = static_cast<size_t>(SessionState::Count);
constexpr size_t kMessages = static_cast<size_t>(CpeMessage::Count);

struct Row {
  SessionState state;
  std::array<SessionAction, kMessages> actions;  // in CpeMessage's order
};

// Without a session (and in one that ended) there is nothing to answer but a request: an answer, a
// Fault or an empty POST ends what stands (204). Where CPEs must prove a pair, the request gate
// challenges every message but an Inform before it gets here (credential_gate.h).
constexpr std::array<SessionAction, kMessages> kNoSession = {
    A::BeginSession,                                              // Inform
    A::AnswerRequest, A::AnswerRequest, A::AnswerRequest,         // GetRPCMethods, TransferComplete, AutonomousTC
    A::NotSupported, A::NotSupported,                             // RequestDownload, Kicked
    A::NotSupported, A::NotSupported, A::NotSupported,            // DUStateChangeComplete, Autonomous..., vendor
    A::EndSession, A::EndSession, A::EndSession, A::EndSession,   // answers, whatever their kind and ID
    A::EndSession, A::EndSession,                                 // Faults
    A::EndSession,                                                // empty POST
    A::NotSupported,                                              // unknown request
    A::EndSession,                                                // unknown answer
};

constexpr Row kTable[] = {
    {SessionState::InformAwaited, kNoSession},
    // Nothing is awaited: the CPE's requests are heard until its empty POST asks for the ACS's; an
    // answer to nothing sent ends the session, as does a Fault.
    {SessionState::RequestsOpen,
     {
         A::BeginSession,                                             // Inform
         A::AnswerRequest, A::AnswerRequest, A::AnswerRequest,        // GetRPCMethods, TransferComplete, AutonomousTC
         A::NotSupported, A::NotSupported,                            // RequestDownload, Kicked
         A::NotSupported, A::NotSupported, A::NotSupported,           // DUStateChangeComplete, Autonomous..., vendor
         A::EndSession, A::EndSession, A::EndSession, A::EndSession,  // answers to nothing awaited
         A::EndSession, A::EndSession,                                // Faults
         A::SendNext,                                                 // empty POST
         A::NotSupported,                                             // unknown request
         A::EndSession,                                               // unknown answer
     }},
    // The answer to the RPC sent last is due: a request is answered and the RPC keeps waiting; what
    // stands in the answer's place ends it failed with why; an answer naming another request is none.
    {SessionState::AnswerDue,
     {
         A::BeginSession,                                          // Inform: the session it ends is cut
         A::AnswerRequest, A::AnswerRequest, A::AnswerRequest,     // GetRPCMethods, TransferComplete, AutonomousTC
         A::NotSupported, A::NotSupported,                         // RequestDownload, Kicked
         A::NotSupported, A::NotSupported, A::NotSupported,        // DUStateChangeComplete, Autonomous..., vendor
         A::TakeAnswer,                                            // the due answer
         A::EndSession,                                            // ... naming another request
         A::FailWrongAnswer,                                       // another kind's answer
         A::EndSession,                                            // ... naming another request
         A::TakeAnswer,                                            // a Fault
         A::EndSession,                                            // ... naming another request
         A::FailNoAnswer,                                          // empty POST
         A::FailUnknown,                                           // unknown request
         A::FailUnknown,                                           // unknown answer
     }},
    // The connection is let go of the session that ended, and the message met as without one.
    {SessionState::Ended, kNoSession},
};

constexpr bool complete() {
  if (std::size(kTable) != kStates) return false;
  for (size_t i = 0; i < kStates; ++i) {
    if (static_cast<size_t>(kTable[i].state) != i) return false;
    for (SessionAction a : kTable[i].actions)
      if (static_cast<size_t>(a) >= static_cast<size_t>(SessionAction::Count)) return false;
  }
  return true;
}
static_assert(complete(), "every state has its row, in order, and every pair its action");

struct Named {
  std::string_view name;
  CpeMessage message;
};
// The methods TR-069 gives the CPE.
constexpr Named kCpeMethods[] = {
    {"Inform", M::Inform},
    {"GetRPCMethods", M::GetRPCMethods},
    {"TransferComplete", M::TransferComplete},
    {"AutonomousTransferComplete", M::AutonomousTransferComplete},
    {"RequestDownload", M::RequestDownload},
    {"Kicked", M::Kicked},
    {"DUStateChangeComplete", M::DUStateChangeComplete},
    {"AutonomousDUStateChangeComplete", M::AutonomousDUStateChangeComplete},
};

const RPCFuncCallData* awaited(const HostData* s) {
  if (!s) return nullptr;
  const RPCFuncCallData* rpc = s->current();
  return rpc && !rpcHasOutcome(*rpc) ? rpc : nullptr;
}

// The ID came, is not the awaited request's, and names another request this session sent.
bool namesAnother(const HostData* s, const RPCFuncCallData& due, const std::string& id, bool idSent) {
  if (!idSent || id == due.sentId) return false;
  for (const RPCFuncCallData& rpc : s->rpcList)
    if (&rpc != &due && !rpc.sentId.empty() && rpc.sentId == id) return true;
  return false;
}

}  // namespace

SessionAction sessionAction(SessionState state, CpeMessage message) {
  return kTable[static_cast<size_t>(state)].actions[static_cast<size_t>(message)];
}

SessionState sessionStateOf(const HostData* s) {
  if (!s) return SessionState::InformAwaited;
  if (s->ended) return SessionState::Ended;
  return awaited(s) ? SessionState::AnswerDue : SessionState::RequestsOpen;
}

bool isCpeMethod(const std::string& name) {
  return static_cast<int>(cpeMessageOf(nullptr, name, std::string(), false)) <= static_cast<int>(M::VendorRequest);
}

CpeMessage cpeMessageOf(const HostData* s, const std::string& name, const std::string& cwmpId, bool idSent) {
  for (const Named& m : kCpeMethods)
    if (m.name == name) return m.message;
  if (name.rfind("X_", 0) == 0) return M::VendorRequest;
  if (!isAnswerName(name)) return M::UnknownRequest;
  if (!isKnownAnswer(name)) return M::UnknownAnswer;
  const RPCFuncCallData* due = awaited(s);
  const bool other = due && namesAnother(s, *due, cwmpId, idSent);
  if (due && name == due->method + "Response") return other ? M::DueAnswerOtherId : M::DueAnswer;
  return other ? M::OtherAnswerOtherId : M::OtherAnswer;
}

CpeMessage cpeFaultOf(const HostData* s, const std::string& cwmpId, bool idSent) {
  const RPCFuncCallData* due = awaited(s);
  return due && namesAnother(s, *due, cwmpId, idSent) ? M::FaultOtherId : M::Fault;
}

const char* sessionStateName(SessionState state) {
  static const char* const names[] = {"Inform awaited", "CPE requests open", "answer due", "ended"};
  return names[static_cast<size_t>(state)];
}

const char* cpeMessageName(CpeMessage message) {
  static const char* const names[] = {"Inform",
                                      "GetRPCMethods",
                                      "TransferComplete",
                                      "AutonomousTransferComplete",
                                      "RequestDownload",
                                      "Kicked",
                                      "DUStateChangeComplete",
                                      "AutonomousDUStateChangeComplete",
                                      "a vendor's request",
                                      "the due answer",
                                      "the due answer naming another request",
                                      "another kind's answer",
                                      "another kind's answer naming another request",
                                      "a Fault",
                                      "a Fault naming another request",
                                      "an empty POST",
                                      "an unknown request",
                                      "an unknown answer"};
  static_assert(std::size(names) == kMessages);
  return names[static_cast<size_t>(message)];
}

const char* sessionActionName(SessionAction action) {
  static const char* const names[] = {"begin a session", "answer the request", "Fault 8000",
                                      "take the answer", "fail: wrong answer", "fail: no answer",
                                      "fail: unknown element", "send the next RPC", "end the session"};
  static_assert(std::size(names) == static_cast<size_t>(SessionAction::Count));
  return names[static_cast<size_t>(action)];
}
