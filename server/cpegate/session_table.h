#pragma once
// A CWMP session as one table: the state a CPE's message finds the session in, what the message is,
// and the one thing done about it. The session code reads every message's action here; nothing decides
// beside it.
//
// TR-069 lets a CPE send its own requests whenever the ACS does not hold them (this ACS never sends
// HoldRequests), also while the answer to an RPC is due; SOAP's HTTP binding puts each answer in the
// reply to its own POST. So a CPE's request is answered as a request wherever it comes, and the RPC
// awaited keeps waiting for its answer. An answer is the awaited one's by its name and its cwmp:ID: one
// whose ID names another request this session sent answers nothing that is awaited (a CPE answering
// again what it answered before, its reply lost on the way); it is passed over and the session ends
// (204), so that the RPC awaited is sent in the device's next session, within the bound on sends
// (resend_bound.h), and nothing the CPE sends makes work go out more often, nor stores an answer
// against an RPC it does not name. An answer without an ID, or with one this session never sent, is
// taken by its name (CPE agents that write IDs of their own).
#include <cstddef>
#include <string>

#include "server/cpegate/session.h"

// The session's state when a message comes.
enum class SessionState {
  InformAwaited,  // no session: only an Inform begins one
  RequestsOpen,   // after the InformResponse, nothing awaited: the CPE's requests, then its empty POST
  AnswerDue,      // the answer to the RPC sent last is awaited (of the kind that RPC is)
  Ended,          // the session ended (on another connection of the CPE) while this one still held it
  Count
};

// What a message of the CPE is, read against the state.
enum class CpeMessage {
  Inform,
  GetRPCMethods,
  TransferComplete,
  AutonomousTransferComplete,
  RequestDownload,
  Kicked,
  DUStateChangeComplete,
  AutonomousDUStateChangeComplete,
  VendorRequest,       // a CPE method of a vendor's own ("X_..."); the CPE methods end here
  DueAnswer,           // the answer of the awaited RPC's kind, its cwmp:ID that RPC's (or none)
  DueAnswerOtherId,    // of that kind, its cwmp:ID another request's of this session
  OtherAnswer,         // an answer of another RPC this side sends, its cwmp:ID the awaited RPC's (or none)
  OtherAnswerOtherId,  // of another kind, its cwmp:ID another request's of this session
  Fault,               // a SOAP Fault, its cwmp:ID the awaited RPC's (or none)
  FaultOtherId,        // a SOAP Fault, its cwmp:ID another request's of this session
  EmptyPost,
  UnknownRequest,      // a name that is no CPE method nor an answer
  UnknownAnswer,       // a "...Response" of no RPC this side sends
  Count
};

enum class SessionAction {
  BeginSession,     // the Inform is met: InformResponse and a new session; one it replaces ends as cut
  AnswerRequest,    // the CPE's request gets its Response (or its Fault); an RPC awaited keeps waiting
  NotSupported,     // Fault 8000 "Method not supported"; an RPC awaited keeps waiting
  TakeAnswer,       // the answer (or Fault) is the awaited RPC's outcome; then the next RPC or the end
  FailWrongAnswer,  // the awaited RPC ends failed "wrong answer: ..."; then the next RPC or the end
  FailNoAnswer,     // it ends failed "no answer: an empty POST where the answer was due"; next or end
  FailUnknown,      // it ends failed "answer not readable: unknown element X"; next or end
  SendNext,         // nothing is answered: the RPC list is built (once), its next RPC sent or the end
  EndSession,       // passed over; the session ends (204) and an RPC awaited stays sent unanswered
  Count
};

// The one action of each pair.
SessionAction sessionAction(SessionState state, CpeMessage message);

// The state a message finds the session in (null: none).
SessionState sessionStateOf(const HostData* session);
// What a named message is (cwmpId: the envelope's cwmp:ID, idSent: it carried one).
CpeMessage cpeMessageOf(const HostData* session, const std::string& name, const std::string& cwmpId, bool idSent);
// Whether the name is a CPE's own method (TR-069's, or a vendor's "X_" one): a request, never an answer.
bool isCpeMethod(const std::string& name);
// The same for a SOAP Fault.
CpeMessage cpeFaultOf(const HostData* session, const std::string& cwmpId, bool idSent);

// Names, for logs and tests.
const char* sessionStateName(SessionState state);
const char* cpeMessageName(CpeMessage message);
const char* sessionActionName(SessionAction action);
