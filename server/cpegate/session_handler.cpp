// The CWMP session handler: one HTTP POST of a CPE at a time, its envelopes answered or recorded,
// then the replies, the next queued RPC, or the end of the session.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/soapcodec/soapcodec.h"
#include "platform/toolbelt/log.h"
#include "server/cpegate/cpe_auth.h"
#include "server/cpegate/credential_gate.h"
#include "server/cpegate/cwmp_reply.h"
#include "server/cpegate/content_refusal.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/listener.h"
#include "server/cpegate/refusals.h"
#include "server/cpegate/rpc_encode.h"
#include "server/cpegate/session_log.h"
#include "server/cpegate/session_work.h"

namespace {

constexpr const char* kTag = "CWMPD";
constexpr size_t kFaultTextChars = 99;
constexpr size_t kValueChars = 1023;
constexpr int kFaultMethodNotSupported = 8000;
constexpr int kFaultInternalError = 8002;
constexpr int kFaultInvalidArguments = 8003;
constexpr int kFaultRetryRequest = 8005;
constexpr int kEnvelopesPerRequestFloor = 16;
constexpr int kEnvelopesPerRequestCap = 64;

template <class T, void (*Free)(T*)>
struct Owned {
  T* p;
  explicit Owned(T* x) : p(x) {}
  ~Owned() { Free(p); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* operator->() const { return p; }
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

std::string cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// The connection holds its session shared with the session store, which keeps it for a CPE that
// comes back on another connection.
struct ConnectionSession {
  std::shared_ptr<HostData> session;
  bool challenged = false;  // a 401 went out on this connection and no pair was proved since
  std::string challengedKey;  // the device key of the Inform challenged
  std::string peer;
};
void releaseSession(void* data) {
  auto* held = static_cast<ConnectionSession*>(data);
  // The connection closes (or times out) on a challenge of an Inform that no proof followed.
  if (held->challenged && !held->session && !held->challengedKey.empty())
    cpegate::note_unanswered_challenge(held->peer, held->challengedKey);
  delete held;
}
// A session given up before its end (its CPE left and did not come back with the cookie, or the
// endpoint stops) says so when its last holder lets it go.
std::shared_ptr<HostData> newSession() {
  return std::shared_ptr<HostData>(new HostData, [](HostData* s) {
    if (!s->ended) log_session_end(*s, "connection closed before the end");
    delete s;
  });
}
HostData* sessionOf(httpd_conn_t* conn) {
  auto* held = static_cast<ConnectionSession*>(httpd_get_user_data(conn));
  return held ? held->session.get() : nullptr;
}
void holdSession(httpd_conn_t* conn, std::shared_ptr<HostData> session) {
  auto* old = static_cast<ConnectionSession*>(httpd_get_user_data(conn));
  auto* held = new ConnectionSession;
  held->session = std::move(session);
  httpd_set_user_data(conn, held, releaseSession);
  delete old;
}
void dropSession(httpd_conn_t* conn) {
  auto* held = static_cast<ConnectionSession*>(httpd_get_user_data(conn));
  httpd_set_user_data(conn, nullptr, nullptr);
  if (held && held->session)
    if (CwmpEndpoint* ep = CwmpEndpoint::current()) ep->sessions().drop(held->session->token);
  delete held;
}

// A connection whose session stands (its pair proved, or none asked) once its request was answered
// never gives way to a crowd of connections that proved nothing.
struct AdmitWhenProven {
  httpd_conn_t* conn;
  ~AdmitWhenProven() {
    auto* held = static_cast<ConnectionSession*>(httpd_get_user_data(conn));
    if (held && held->session && !held->challenged) httpd_conn_admit(conn);
  }
};

bool challengedBefore(httpd_conn_t* conn) {
  auto* held = static_cast<ConnectionSession*>(httpd_get_user_data(conn));
  return held && held->challenged;
}
std::string peerOf(httpd_conn_t* conn) {
  char address[64] = "";
  httpd_get_peer_address(conn, address, sizeof address);
  return address;
}
ConnectionSession& heldOf(httpd_conn_t* conn) {
  auto* held = static_cast<ConnectionSession*>(httpd_get_user_data(conn));
  if (!held) httpd_set_user_data(conn, held = new ConnectionSession, releaseSession);
  return *held;
}
// A 401 with the scheme's challenge; the connection stays open for the CPE's retry.
void challenge(httpd_conn_t* conn, int scheme, bool stale) {
  ConnectionSession& held = heldOf(conn);
  held.challenged = true;
  if (held.peer.empty()) held.peer = peerOf(conn);
  herror_t err = httpd_send_challenge(conn, scheme, stale ? 1 : 0);
  if (err) herror_release(err);
}
// The device key of an Inform challenged for want of credentials, for the trace of a challenge left
// unanswered; empty after one that brought credentials (its refusal is on record already).
void noteChallengedInform(httpd_conn_t* conn, const std::string& deviceKey) { heldOf(conn).challengedKey = deviceKey; }
std::string challengedKeyOf(httpd_conn_t* conn) {
  auto* held = static_cast<ConnectionSession*>(httpd_get_user_data(conn));
  return held ? held->challengedKey : std::string();
}

// The whole body, bounded by the http layer's body limit. False when it did not arrive whole.
bool readBody(hrequest_t* req, std::string& body) {
  http_input_stream_t* in = hrequest_get_input_stream(req);
  if (!in || http_input_stream_has_error(in)) return false;
  char chunk[16384];
  while (http_input_stream_is_ready(in)) {
    int n = http_input_stream_read(in, chunk, sizeof chunk);
    if (n < 0) return false;
    if (n == 0) break;
    body.append(chunk, static_cast<size_t>(n));
  }
  if (http_input_stream_has_error(in)) return false;
  int64_t length = http_input_stream_content_length(in);
  return length < 0 || static_cast<uint64_t>(length) == body.size();
}

bool isBlank(const std::string& body) { return body.find_first_not_of(" \t\r\n") == std::string::npos; }

std::string nextRequestId(HostData& s, const std::string& method) {
  ++s.rpcSequence;
  char id[160];
  std::snprintf(id, sizeof id, "intrnl.unset.id.%s%ld.%d", method.c_str(), static_cast<long>(gettid()), s.rpcSequence);
  return id;
}

void endSession(CwmpEndpoint& ep, httpd_conn_t* conn, HostData* s) {
  if (s) {
    bool hasTask = false;
    for (const RPCFuncCallData& rpc : s->rpcList) hasTask = hasTask || rpc.kind == kRpcTask;
    if (hasTask) {
      PooledConnection db(ep.pool());
      save_task_device_status(ep, *s, db.get());
      save_task_notes(ep, *s, db.get());
    }
    log_session_end(*s, s->denied ? "denied" : "done");
    s->ended = true;
    dropSession(conn);
  }
  sendNoContent(conn);
}

// Sends the next queued RPC that can be encoded; one that cannot is recorded as failed with the
// reason. Ends the session when the list is done.
void sendNextOrEnd(CwmpEndpoint& ep, httpd_conn_t* conn, HostData* s) {
  while (s && s->rpcCursor < s->rpcCount && s->rpcCursor < static_cast<int>(s->rpcList.size())) {
    if (httpd_client_gone(conn)) return;  // nobody will read the request
    ++s->rpcCursor;
    RPCFuncCallData& rpc = *s->current();
    std::string body, reason;
    if (encodeRpcRequest(rpc, s->cwmpVersion, nextRequestId(*s, rpc.method), body, reason)) {
      sendEnvelopes(conn, body);
      return;
    }
    qarv_log(3, 7, kTag, "%s", reason.c_str());
    rpc.status = -1;
    rpc.faultText = reason;
    if (rpc.kind == kRpcOperator) {
      PooledConnection db(ep.pool());
      save_rpc_operator_result(ep, *s, db.get());
    }
  }
  endSession(ep, conn, s);
}

// The current RPC when the answer is for it.
RPCFuncCallData* answered(HostData* s, const std::string& responseName) {
  if (!s) return nullptr;
  RPCFuncCallData* rpc = s->current();
  if (!rpc || rpc->method + "Response" != responseName) return nullptr;
  return rpc;
}

template <class T, T* (*New)(), void (*Free)(T*)>
int parseStatus(const char* name, const char* env, size_t remaining, int* instance = nullptr) {
  Owned<T, Free> st(New());
  if (!st || !cwmp_parse_rpc_methods(name, env, &remaining, st.get())) return -1;
  if constexpr (requires(T t) { t.InstanceNumber; }) {
    if (instance) *instance = static_cast<int>(st->InstanceNumber);
  }
  return st->Status;
}

class PostHandler {
 public:
  PostHandler(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, const CpeProof* verified)
      : ep_(ep), conn_(conn), req_(req), verified_(verified) {}

  void run(const std::string& raw) {
    // The envelopes are read in UTF-8, whatever encoding the CPE declared; a body that is not what it
    // declares is still read (with replacement characters) to name its CPE, but nothing of it is used.
    std::string decoded, undecodable;
    const std::string& body = utf8Body(raw, decoded, undecodable);
    // What the InformResponse allows, with slack for CPEs that ignore it; the cap bounds the work and
    // the reply of one request.
    const int limit = std::clamp(ep_.settings().maxEnvelopes, kEnvelopesPerRequestFloor, kEnvelopesPerRequestCap);
    int envelopes = 0;
    size_t pos = 0;
    while (!challenged_) {
      if (httpd_client_gone(conn_)) return;  // the CPE left: the rest is not worth the work
      pos = body.find_first_not_of(" \t\r\n", pos);
      if (pos == std::string::npos) break;
      if (++envelopes > limit) {
        qarv_log(4, 7, kTag, "request with more than %d envelopes: the rest is not read", limit);
        break;
      }
      env_ = body.c_str() + pos;
      remaining_ = body.size() - pos;
      // Envelopes follow one another, each from its XML declaration or its tag, found by the SOAP
      // namespace whatever its prefix. Text that is no envelope, or an envelope cut short or with a
      // DTD, is answered with one Fault and ends the reading: nothing behind it can be told apart.
      size_t rest = remaining_;
      const bool markup = body[pos] == '<' || body.compare(pos, 3, "\xEF\xBB\xBF") == 0;
      const bool whole = markup && cwmp_find_envelope_end(env_, &rest) != nullptr;
      readHeader();
      if (!whole) {
        fault(kFaultInvalidArguments, "Invalid arguments");
        break;
      }
      if (!undecodable.empty()) {
        refuseContent("encoding", undecodable);
        break;
      }
      if (!notUnderstood_.empty()) {
        if (appendMustUnderstandFault(replies_, version_, cpeId_, notUnderstood_)) ++answered_;
      } else if (const char* name = cwmp_get_rpc_method_name(env_, &remaining_)) {
        dispatch(std::string(name));
      } else if (*cwmp_get_last_error()) {
        fault(kFaultInvalidArguments, "Invalid arguments");
      } else {
        onFault();
      }
      // Behind the envelope's closing tag, which the cut found whole.
      pos = body.find('>', body.size() - rest);
      if (pos == std::string::npos) break;
      ++pos;
    }
    if (challenged_) {
      // Nothing of the request counts: the CPE sends it again with its credentials.
      challenge(conn_, cpe_auth_scheme(ep_.settings()), stale_);
      return;
    }
    if (answered_ > 0)
      sendEnvelopes(conn_, replies_);
    else
      sendNextOrEnd(ep_, conn_, sessionOf(conn_));
  }

 private:
  // The body in UTF-8: the raw body itself when it is so already, else `text`. `why` tells what in it
  // is not of its declared encoding (then the text holds replacement characters there).
  const std::string& utf8Body(const std::string& raw, std::string& text, std::string& why) {
    const char* type = hrequest_get_header(req_, "Content-Type");
    size_t size = 0;
    // A body that decodes without changing its length is unchanged.
    if (cwmp_body_to_utf8(type, raw.data(), raw.size(), CWMP_DECODE_REPLACE, nullptr, 0, &size) && size == raw.size())
      return raw;
    text.assign(size + 1, '\0');
    if (!cwmp_body_to_utf8(type, raw.data(), raw.size(), CWMP_DECODE_REPLACE, text.data(), text.size(), &size))
      why = cwmp_get_last_error();
    text.resize(size);
    return text;
  }

  void readHeader() {
    cpeId_.clear();
    notUnderstood_.clear();
    HostData* s = sessionOf(conn_);
    // A session keeps the version its Inform settled.
    version_ = s ? s->cwmpVersion : 0;
    negotiatedVersion_ = 0;
    Owned<soap_header_struct, soap_header_struct_free> h(soap_header_struct_new());
    size_t rem = remaining_;
    if (h && cwmp_parse_soap_header(env_, &rem, h.get())) {
      cpeId_ = cwmp_string(h->ID);
      notUnderstood_ = cut(cwmp_string(h->NotUnderstood), 128);
      if (!s) version_ = h->head.cwmp_version;
      negotiatedVersion_ = cwmp_negotiated_version(h.get(), h->head.cwmp_version);
    }
  }

  // The device the current envelope comes from, for a log line: the session's, else the DeviceId of
  // an Inform as far as it can be read.
  std::string currentDevice() {
    if (HostData* s = sessionOf(conn_)) return loggableDevice(s->oui, s->serialNumber);
    Owned<inform_struct, inform_struct_free> inform(inform_struct_new(0, 0));
    size_t rem = remaining_;
    if (inform && cwmp_parse_rpc_methods("Inform", env_, &rem, inform.get()))
      return loggableDevice(cwmp_string(inform->DeviceId.OUI), cwmp_string(inform->DeviceId.SerialNumber));
    return "(unknown)";
  }

  // A message refused for what it holds: a retry would bring the same.
  void refuseContent(const char* kind, const std::string& why) {
    logContentRefused(kind, currentDevice(), peerOf(conn_), why);
    fault(kFaultInvalidArguments, "Invalid arguments");
  }

  // Answers the CPE's request with a SOAP Fault.
  void fault(int code, const char* text) {
    if (appendFaultEnvelope(replies_, version_, cpeId_, code, text)) ++answered_;
  }
  void reply(const char* name, const void* structure) {
    if (appendEnvelope(replies_, version_, cpeId_, name, structure))
      ++answered_;
    else
      fault(kFaultInternalError, "Internal error");
  }

  void withConnection(void (*routine)(CwmpEndpoint&, HostData&, DbConnection*), HostData& s) {
    PooledConnection db(ep_.pool());
    routine(ep_, s, db.get());
  }

  void dispatch(const std::string& name) {
    HostData* s = sessionOf(conn_);
    if (name == "Inform") return onInform();
    if (name == "GetRPCMethods") {
      // Only what this endpoint answers: RequestDownload and Kicked get "Method not supported".
      static const char* const methods[] = {"GetRPCMethods", "Inform", "TransferComplete",
                                            "AutonomousTransferComplete"};
      constexpr size_t count = std::size(methods);
      cwmp_text list[count];
      for (size_t i = 0; i < count; ++i) list[i] = cwmp_text_of(methods[i]);
      Owned<get_rpc_methods_response_struct, get_rpc_methods_response_struct_free> r(
          get_rpc_methods_response_struct_new(list, count));
      return r ? reply("GetRPCMethodsResponse", r.get()) : fault(kFaultInternalError, "Internal error");
    }
    if (name == "TransferComplete") {
      Owned<transfer_complete_struct, transfer_complete_struct_free> tc(transfer_complete_struct_new());
      size_t rem = remaining_;
      if (!tc || !cwmp_parse_rpc_methods("TransferComplete", env_, &rem, tc.get()))
        return fault(kFaultInvalidArguments, "Invalid arguments");
      // Acknowledged only once its outcome is stored: otherwise the CPE reports it again later.
      if (!save_transfer_complete(ep_, s, cwmp_string(tc->CommandKey), tc->FaultStruct.FaultCode,
                                  cwmp_string(tc->FaultStruct.FaultString)))
        return fault(kFaultRetryRequest, "Retry request");
      return reply("TransferCompleteResponse", nullptr);
    }
    if (name == "AutonomousTransferComplete") {
      Owned<autonomous_transfer_complete_struct, autonomous_transfer_complete_struct_free> atc(
          autonomous_transfer_complete_struct_new());
      size_t rem = remaining_;
      if (!atc || !cwmp_parse_rpc_methods("AutonomousTransferComplete", env_, &rem, atc.get()))
        return fault(kFaultInvalidArguments, "Invalid arguments");
      save_autonomous_transfer(s, *atc.get());
      return reply("AutonomousTransferCompleteResponse", nullptr);
    }
    if (name == "GetParameterValuesResponse") return onGetParameterValuesResponse(s);
    if (name == "SetParameterValuesResponse") {
      RPCFuncCallData* rpc = answered(s, name);
      if (!rpc) return;
      int status = parseStatus<set_parameter_values_response_struct, set_parameter_values_response_struct_new,
                               set_parameter_values_response_struct_free>(name.c_str(), env_, remaining_);
      if (status == -1) return;
      rpc->status = status;
      if (rpc->kind == kRpcOperator) withConnection(save_rpc_operator_result, *s);
      return;
    }
    if (name == "AddObjectResponse") return onAddObjectResponse(s);
    if (name == "DeleteObjectResponse" || name == "RebootResponse" || name == "FactoryResetResponse") {
      RPCFuncCallData* rpc = answered(s, name);
      if (!rpc) return;
      rpc->status = 0;
      if (rpc->kind == kRpcOperator) withConnection(save_rpc_operator_result, *s);
      return;
    }
    if (name == "DownloadResponse" || name == "UploadResponse") {
      RPCFuncCallData* rpc = answered(s, name);
      if (!rpc) return;
      int status = name == "DownloadResponse"
                       ? parseStatus<download_response_struct, download_response_struct_new,
                                     download_response_struct_free>(name.c_str(), env_, remaining_)
                       : parseStatus<upload_response_struct, upload_response_struct_new, upload_response_struct_free>(
                             name.c_str(), env_, remaining_);
      if (status == -1) return;
      rpc->status = status;
      if (status == 1 && rpc->kind == kRpcTask) withConnection(save_transfer_accepted, *s);
      return;
    }
    static const char* const passedOver[] = {
        "GetRPCMethodsResponse",         "GetParameterNamesResponse",     "GetParameterAttributesResponse",
        "SetParameterAttributesResponse", "GetQueuedTransfersResponse",   "GetAllQueuedTransfersResponse",
        "ScheduleInformResponse",        "SetVouchersResponse",           "GetOptionsResponse"};
    for (const char* known : passedOver) {
      if (name != known) continue;
      // An answer without a status of its own counts as done.
      if (RPCFuncCallData* rpc = answered(s, name)) {
        rpc->status = 0;
        if (rpc->kind == kRpcOperator) withConnection(save_rpc_operator_result, *s);
      }
      return;
    }
    fault(kFaultMethodNotSupported, "Method not supported");
  }

  void onInform() {
    Owned<inform_struct, inform_struct_free> inform(inform_struct_new(0, 0));
    size_t rem = remaining_;
    if (!inform || !cwmp_parse_rpc_methods("Inform", env_, &rem, inform.get()))
      return fault(kFaultInvalidArguments, "Invalid arguments");
    Owned<inform_response_struct, inform_response_struct_free> response(
        inform_response_struct_new(static_cast<unsigned>(std::max(ep_.settings().maxEnvelopes, 1))));
    if (!response) return fault(kFaultInternalError, "Internal error");

    // The session goes on in the highest version both sides support; the InformResponse says so.
    version_ = negotiatedVersion_;
    const std::string refusal = deviceIdRefusal(inform->DeviceId);
    if (!refusal.empty()) return refuseContent("identity", refusal);
    auto s = newSession();
    s->oui = cwmp_string(inform->DeviceId.OUI);
    s->serialNumber = cwmp_string(inform->DeviceId.SerialNumber);
    s->productClass = cwmp_string(inform->DeviceId.ProductClass);
    s->cwmpVersion = version_;
    for (size_t i = 0; i < inform->EventCount; ++i) s->events.push_back(cut(cwmp_string(inform->Event[i].EventCode), 64));
    // The Inform is acknowledged only once the device is stored; else the CPE informs again later.
    InformGate gate;
    gate.req = req_;
    gate.challengedBefore = challengedBefore(conn_);
    gate.peer = peerOf(conn_);
    gate.verified = verified_;
    const InformAnswer met = add_device_info(ep_, *inform.get(), *s, gate);
    switch (met.outcome) {
      case InformOutcome::DatabaseFailed: return fault(kFaultRetryRequest, "Retry request");
      case InformOutcome::Refused: return fault(kFaultInvalidArguments, "Invalid arguments");
      case InformOutcome::Challenged:
        s->ended = true;  // no session began
        noteChallengedInform(conn_, hrequest_get_header(req_, "Authorization") ? std::string() : s->deviceKey());
        challenged_ = true;
        stale_ = met.stale;
        // Whatever the connection held is proven no more: the answer to the challenge is checked afresh.
        if (sessionOf(conn_)) dropSession(conn_);
        return;
      case InformOutcome::Stored: break;
    }
    reply("InformResponse", response.get());
    // The cookie lets the CPE continue the session on a new connection.
    s->token = ep_.sessions().keep(s, gate.peer);
    if (!s->token.empty())
      httpd_set_header(conn_, "Set-Cookie",
                       (std::string(kSessionCookie) + "=" + s->token + "; Path=" + ep_.settings().registerDir +
                        "; HttpOnly")
                           .c_str());
    if (HostData* old = sessionOf(conn_)) ep_.sessions().drop(old->token);
    holdSession(conn_, std::move(s));
  }

  void onFault() {
    HostData* s = sessionOf(conn_);
    RPCFuncCallData* rpc = s ? s->current() : nullptr;
    if (!rpc) return;  // a Fault that answers nothing we sent is passed over
    Owned<fault_struct, fault_struct_free> f(fault_struct_new());
    size_t rem = remaining_;
    if (!f || !cwmp_parse_soap_fault(env_, &rem, f.get())) return;
    // The top code and text stand; each parameter the CPE refused is kept beside them.
    rpc->status = f->FaultCode;
    rpc->faultText = cut(cwmp_string(f->FaultString), kFaultTextChars);
    rpc->parameterFaults.clear();
    for (size_t i = 0; i < f->SetParameterValuesFaultCount; ++i) {
      const set_parameter_values_fault_struct& e = f->SetParameterValuesFault[i];
      rpc->parameterFaults.push_back({cut(cwmp_string(e.ParameterName), kValueChars), e.FaultCode,
                                      cut(cwmp_string(e.FaultString), kFaultTextChars)});
    }
    if (rpc->kind == kRpcTask && (rpc->method == "Download" || rpc->method == "Upload"))
      qarv_log(3, 7, kTag, "%s of task %d refused by device %s: Fault %d: %s", rpc->method.c_str(), rpc->ownerId,
               s->deviceKey().c_str(), rpc->status, rpc->faultText.c_str());
    if (rpc->kind == kRpcOperator) withConnection(save_rpc_operator_result, *s);
  }

  void onGetParameterValuesResponse(HostData* s) {
    RPCFuncCallData* rpc = answered(s, "GetParameterValuesResponse");
    if (!rpc) return;
    Owned<get_parameter_values_response_struct, get_parameter_values_response_struct_free> r(
        get_parameter_values_response_struct_new(0));
    size_t rem = remaining_;
    if (!r || !cwmp_parse_rpc_methods("GetParameterValuesResponse", env_, &rem, r.get())) return;
    rpc->results.clear();
    for (size_t i = 0; i < r->ParameterListCount; ++i) {
      const parameter_value_struct& p = r->ParameterList[i];
      rpc->results.push_back(cwmp_string(p.Name));
      bool numeric = p.Type == CWMP_TYPE_INT || p.Type == CWMP_TYPE_UNSIGNED_INT || p.Type == CWMP_TYPE_BOOLEAN;
      rpc->results.push_back(numeric ? std::to_string(p.IntValue) : cut(cwmp_string(p.Value), kValueChars));
    }
    rpc->status = 0;
    switch (rpc->kind) {
      case kRpcPing: if (rpc->ownerId == 0) withConnection(save_ipping_result, *s); break;
      case kRpcOperator: withConnection(save_rpc_operator_result, *s); break;
      case kRpcMonitor: withConnection(save_monitor_sample, *s); break;
      default: break;
    }
  }

  void onAddObjectResponse(HostData* s) {
    RPCFuncCallData* rpc = answered(s, "AddObjectResponse");
    if (!rpc) return;
    int instance = -1;
    int status = parseStatus<add_object_response_struct, add_object_response_struct_new,
                             add_object_response_struct_free>("AddObjectResponse", env_, remaining_, &instance);
    if (status == -1) return;
    rpc->status = status;
    if (rpcSucceeded(*rpc)) {
      std::string object = rpc->parameters.empty() ? std::string() : rpc->parameters[0];
      rpc->results = {object, std::to_string(instance)};
      if (rpc->kind == kRpcTask) substitute_instance(*s, object, static_cast<unsigned>(instance));
    }
    if (rpc->kind == kRpcOperator) withConnection(save_rpc_operator_result, *s);
  }

  CwmpEndpoint& ep_;
  httpd_conn_t* conn_;
  hrequest_t* req_;
  const CpeProof* verified_;  // the session's pair, when this request's credentials passed for it
  bool challenged_ = false;  // the Inform's CPE must prove its pair: the request is answered 401
  bool stale_ = false;
  const char* env_ = nullptr;
  size_t remaining_ = 0;
  std::string cpeId_;
  std::string notUnderstood_;  // a header entry the envelope wants understood and this side does not know
  int version_ = 0;
  int negotiatedVersion_ = 0;  // the highest version both sides support, by the envelope's header
  std::string replies_;
  int answered_ = 0;
};

}  // namespace

void cwmp_post_handler(httpd_conn_t* conn, hrequest_t* req) {
  CwmpEndpoint* ep = CwmpEndpoint::current();
  if (!ep) return sendStatusAndClose(conn, 503, "Service Unavailable");
  const AdmitWhenProven admit{conn};
  if (hrequest_get_method(req) != HTTP_REQUEST_POST) return sendStatusAndClose(conn, 405, "Method Not Allowed");
  std::string body;
  if (!readBody(req, body)) {
    dropSession(conn);
    return sendStatusAndClose(conn, 400, "Bad Request");
  }
  if (httpd_client_gone(conn)) return;
  // A CPE on a new connection continues the session its cookie names.
  if (!sessionOf(conn)) {
    std::string token = sessionTokenOf(hrequest_get_header(req, "Cookie"));
    if (!token.empty())
      if (std::shared_ptr<HostData> kept = ep->sessions().find(token, peerOf(conn)))
        holdSession(conn, std::move(kept));
  }
  HostData* s = sessionOf(conn);
  std::shared_ptr<HostData> keepAlive = s ? static_cast<ConnectionSession*>(httpd_get_user_data(conn))->session
                                          : nullptr;
  std::unique_lock<std::mutex> busy = s ? std::unique_lock<std::mutex>(s->busy) : std::unique_lock<std::mutex>();
  // A later request of a proven session is served on the session's word; credentials it brings must
  // still be those that proved it.
  const CpeProof* verified = nullptr;
  if (s) {
    const CpeCheck check = prove_session_request(ep->settings(), req, s->proof);
    if (check == CpeCheck::Refused)
      cpegate::refuse_cpe(*ep, peerOf(conn), s->deviceKey(), cpegate::RefusalReason::WrongCredentials);
    if (check != CpeCheck::Proven) return challenge(conn, s->proof.scheme, check == CpeCheck::Stale);
    if (s->proof.scheme != 0 && hrequest_get_header(req, "Authorization")) verified = &s->proof;
  }
  // Without a proven session, where a pair is asked, the credential gate answers before the body is
  // decoded or parsed: a challenge (only an Inform is heard; an empty POST that comes first is an HTTP
  // client's probe for it), a refusal, or credentials withheld. Only a pair that passed lets it be read.
  GateResult gated;
  if (!s && cpe_auth_asked(*ep)) {
    gated = gate_unproven_request(*ep, conn, req, peerOf(conn), body, challengedKeyOf(conn));
    // An Inform that brought credentials leaves no unanswered challenge behind (its refusal is on record).
    if (gated.inform) noteChallengedInform(conn, gated.unansweredKey);
    if (gated.outcome == GateOutcome::Answered) return;
    if (gated.outcome == GateOutcome::Challenge) {
      return challenge(conn, cpe_auth_scheme(ep->settings()), gated.stale);
    }
    if (gated.proof.scheme != 0) verified = &gated.proof;
  }
  if (isBlank(body)) {
    if (s && !s->listBuilt) build_rpc_list(*ep, *s);
    return sendNextOrEnd(*ep, conn, s);
  }
  PostHandler(*ep, conn, req, verified).run(body);
}
