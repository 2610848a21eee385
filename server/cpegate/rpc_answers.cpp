// The handlers of a CPE's answers to the RPCs sent: each answer is the current RPC's (by its
// response name), its status and results kept and written back where its kind belongs. An answer
// that cannot be read ends its RPC failed with the reason, as a Fault would: an RPC is never left
// waiting for an answer that came.
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/utf8text.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/method_table.h"
#include "server/cpegate/session_log.h"
#include "server/cpegate/session_work.h"

namespace {

constexpr const char* kTag = "CWMPD";
constexpr size_t kFaultTextChars = 256;  // TR-069's FaultString: string(256)
constexpr size_t kValueChars = 1023;
constexpr size_t kReasonChars = 200;

// A routine that writes an answer back, on a pooled connection for this step.
void withConnection(PostRequest& post, void (*routine)(CwmpEndpoint&, HostData&, DbConnection*), HostData& s) {
  PooledConnection db(post.ep.pool());
  routine(post.ep, s, db.get());
}

// The RPC's outcome where its kind keeps it: an operator's row, a ping's results, a monitor's sample,
// a task's row once each of the task's RPCs has its outcome.
void writeBack(PostRequest& post, HostData& s, RPCFuncCallData& rpc) {
  switch (rpc.kind) {
    case kRpcOperator: withConnection(post, save_rpc_operator_result, s); break;
    case kRpcTask:
      if (task_outcomes_due(s)) withConnection(post, save_task_outcomes, s);
      break;
    case kRpcPing:
      if (rpc.ownerId != 0) withConnection(post, save_ping_start, s);
      else if (rpcSucceeded(rpc)) withConnection(post, save_ipping_result, s);
      break;
    case kRpcMonitor: withConnection(post, save_monitor_sample, s); break;
    default: break;
  }
}

// The RPC ends failed with the reason, told in one line a minute per device, and is written back
// where its kind keeps results.
void endFailed(PostRequest& post, HostData& s, RPCFuncCallData& rpc, const std::string& reason) {
  rpc.status = -1;
  rpc.faultText = toolbelt::cutChars(reason, kReasonChars);
  rpc.results.clear();
  long count = 0;
  if (cpe_request_to_log(s.deviceKey() + "|unreadable answer", count))
    qarv_log(4, 7, kTag, "%s of device %s: %s%s", rpc.method.c_str(), s.deviceKey().c_str(), rpc.faultText.c_str(),
             more_like_it(count).c_str());
  writeBack(post, s, rpc);
}

// The answer to the RPC could not be read: the RPC ends failed with the reason.
void unreadable(PostRequest& post, HostData& s, RPCFuncCallData& rpc, const std::string& why) {
  endFailed(post, s, rpc, "answer not readable: " + why);
}

// The current RPC when the answer is for it (the session table handed it over as the awaited one's).
RPCFuncCallData* answered(PostRequest&, HostData* s, const std::string& responseName) {
  RPCFuncCallData* rpc = s ? s->current() : nullptr;
  return rpc && rpc->method + "Response" == responseName ? rpc : nullptr;
}

// The Status (and InstanceNumber) of an answer; -1 when it cannot be read (the RPC then ended failed).
template <class T, T* (*New)(), void (*Free)(T*)>
int parseStatus(PostRequest& post, HostData& s, RPCFuncCallData& rpc, const std::string& name, int* instance = nullptr) {
  Owned<T, Free> st(New());
  size_t rem = post.remaining;
  if (!st || !cwmp_parse_rpc_methods(name.c_str(), post.env, &rem, st.get())) {
    unreadable(post, s, rpc, st ? cwmp_get_last_error() : "out of memory");
    return -1;
  }
  if constexpr (requires(T t) { t.InstanceNumber; }) {
    if (instance) *instance = static_cast<int>(st->InstanceNumber);
  }
  return st->Status;
}

}  // namespace

void onGetParameterValuesResponse(PostRequest& post, const std::string& name) {
  HostData* s = sessionOf(post.conn);
  RPCFuncCallData* rpc = answered(post, s, name);
  if (!rpc) return;
  Owned<get_parameter_values_response_struct, get_parameter_values_response_struct_free> r(
      get_parameter_values_response_struct_new(0));
  size_t rem = post.remaining;
  if (!r || !cwmp_parse_rpc_methods(name.c_str(), post.env, &rem, r.get()))
    return unreadable(post, *s, *rpc, r ? cwmp_get_last_error() : "out of memory");
  rpc->results.clear();
  for (size_t i = 0; i < r->ParameterListCount; ++i) {
    const parameter_value_struct& p = r->ParameterList[i];
    rpc->results.push_back(cwmp_string(p.Name));
    bool numeric = p.Type == CWMP_TYPE_INT || p.Type == CWMP_TYPE_UNSIGNED_INT || p.Type == CWMP_TYPE_BOOLEAN;
    rpc->results.push_back(numeric ? std::to_string(p.IntValue) : toolbelt::cutChars(cwmp_string(p.Value), kValueChars));
  }
  rpc->status = 0;
  writeBack(post, *s, *rpc);
}

template <class T, T* (*New)(), void (*Free)(T*)>
void statusAnswer(PostRequest& post, const std::string& name) {
  HostData* s = sessionOf(post.conn);
  RPCFuncCallData* rpc = answered(post, s, name);
  if (!rpc) return;
  int status = parseStatus<T, New, Free>(post, *s, *rpc, name);
  if (status == -1) return;
  rpc->status = status;
  writeBack(post, *s, *rpc);
}

void onSetParameterValuesResponse(PostRequest& post, const std::string& name) {
  statusAnswer<set_parameter_values_response_struct, set_parameter_values_response_struct_new,
               set_parameter_values_response_struct_free>(post, name);
}

void onDeleteObjectResponse(PostRequest& post, const std::string& name) {
  statusAnswer<delete_object_response_struct, delete_object_response_struct_new, delete_object_response_struct_free>(
      post, name);
}

// An answer whose list is read whole (so that one without it is not taken) and not kept.
template <class T, T* (*New)(size_t), void (*Free)(T*)>
void listAnswer(PostRequest& post, const std::string& name) {
  HostData* s = sessionOf(post.conn);
  RPCFuncCallData* rpc = answered(post, s, name);
  if (!rpc) return;
  Owned<T, Free> r(New(0));
  size_t rem = post.remaining;
  if (!r || !cwmp_parse_rpc_methods(name.c_str(), post.env, &rem, r.get()))
    return unreadable(post, *s, *rpc, r ? cwmp_get_last_error() : "out of memory");
  rpc->status = 0;
  writeBack(post, *s, *rpc);
}

void onGetParameterNamesResponse(PostRequest& post, const std::string& name) {
  listAnswer<get_parameter_names_response_struct, get_parameter_names_response_struct_new,
             get_parameter_names_response_struct_free>(post, name);
}

void onGetParameterAttributesResponse(PostRequest& post, const std::string& name) {
  listAnswer<get_parameter_attributes_response_struct, get_parameter_attributes_response_struct_new,
             get_parameter_attributes_response_struct_free>(post, name);
}

void onAddObjectResponse(PostRequest& post, const std::string& name) {
  HostData* s = sessionOf(post.conn);
  RPCFuncCallData* rpc = answered(post, s, name);
  if (!rpc) return;
  int instance = -1;
  int status = parseStatus<add_object_response_struct, add_object_response_struct_new, add_object_response_struct_free>(
      post, *s, *rpc, name, &instance);
  if (status == -1) return;
  rpc->status = status;
  if (rpcSucceeded(*rpc)) {
    std::string object = rpc->parameters.empty() ? std::string() : rpc->parameters[0];
    rpc->results = {object, std::to_string(instance)};
    if (rpc->kind == kRpcTask) substitute_instance(*s, object, static_cast<unsigned>(instance));
  }
  writeBack(post, *s, *rpc);
}

void onTransferResponse(PostRequest& post, const std::string& name) {
  HostData* s = sessionOf(post.conn);
  RPCFuncCallData* rpc = answered(post, s, name);
  if (!rpc) return;
  int status = name == "DownloadResponse"
                   ? parseStatus<download_response_struct, download_response_struct_new, download_response_struct_free>(
                         post, *s, *rpc, name)
                   : parseStatus<upload_response_struct, upload_response_struct_new, upload_response_struct_free>(
                         post, *s, *rpc, name);
  if (status == -1) return;
  rpc->status = status;
  if (status == 1 && rpc->kind == kRpcTask) withConnection(post, save_transfer_accepted, *s);
  writeBack(post, *s, *rpc);
}

void onAnswerWithoutStatus(PostRequest& post, const std::string& name) {
  HostData* s = sessionOf(post.conn);
  RPCFuncCallData* rpc = answered(post, s, name);
  if (!rpc) return;
  rpc->status = 0;
  writeBack(post, *s, *rpc);
}

void answerSoapFault(PostRequest& post) {
  HostData* s = sessionOf(post.conn);
  RPCFuncCallData* rpc = s ? s->current() : nullptr;
  if (!rpc) return;  // a Fault that answers nothing we sent is passed over
  Owned<fault_struct, fault_struct_free> f(fault_struct_new());
  size_t rem = post.remaining;
  if (!f || !cwmp_parse_soap_fault(post.env, &rem, f.get()))
    return unreadable(post, *s, *rpc, f ? cwmp_get_last_error() : "out of memory");
  // The top code and text stand; each parameter the CPE refused is kept beside them, each text cut by
  // characters so that the row that holds them is never refused for a split one.
  rpc->status = f->FaultCode;
  rpc->faultText = toolbelt::cutChars(cwmp_string(f->FaultString), kFaultTextChars);
  rpc->parameterFaults.clear();
  for (size_t i = 0; i < f->SetParameterValuesFaultCount; ++i) {
    const set_parameter_values_fault_struct& e = f->SetParameterValuesFault[i];
    rpc->parameterFaults.push_back({toolbelt::cutChars(cwmp_string(e.ParameterName), kValueChars), e.FaultCode,
                                    toolbelt::cutChars(cwmp_string(e.FaultString), kFaultTextChars)});
  }
  if (rpc->kind == kRpcTask && (rpc->method == "Download" || rpc->method == "Upload"))
    qarv_log(3, 7, kTag, "%s of task %d refused by device %s: Fault %d: %s", rpc->method.c_str(), rpc->ownerId,
             s->deviceKey().c_str(), rpc->status, rpc->faultText.c_str());
  writeBack(post, *s, *rpc);
}

void failAwaitedRpc(PostRequest& post, const std::string& reason) {
  HostData* s = sessionOf(post.conn);
  RPCFuncCallData* rpc = s ? s->current() : nullptr;
  // Only an RPC still waiting: one answered already keeps its answer.
  if (!rpc || rpcHasOutcome(*rpc)) return;
  endFailed(post, *s, *rpc, reason);
}

void failAwaitedAnswer(PostRequest& post, const std::string& why) { failAwaitedRpc(post, "answer not readable: " + why); }
