// The handlers of a CPE's answers to the RPCs sent: each answer is the current RPC's (by its
// response name), its status and results kept and, for an operator's RPC, written back.
#include "platform/toolbelt/log.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/method_table.h"
#include "server/cpegate/session_work.h"

namespace {

constexpr const char* kTag = "CWMPD";
constexpr size_t kFaultTextChars = 99;
constexpr size_t kValueChars = 1023;

std::string cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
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

}  // namespace

void onGetParameterValuesResponse(PostRequest& post, const std::string& name) {
  HostData* s = sessionOf(post.conn);
  RPCFuncCallData* rpc = answered(s, name);
  if (!rpc) return;
  Owned<get_parameter_values_response_struct, get_parameter_values_response_struct_free> r(
      get_parameter_values_response_struct_new(0));
  size_t rem = post.remaining;
  if (!r || !cwmp_parse_rpc_methods("GetParameterValuesResponse", post.env, &rem, r.get())) return;
  rpc->results.clear();
  for (size_t i = 0; i < r->ParameterListCount; ++i) {
    const parameter_value_struct& p = r->ParameterList[i];
    rpc->results.push_back(cwmp_string(p.Name));
    bool numeric = p.Type == CWMP_TYPE_INT || p.Type == CWMP_TYPE_UNSIGNED_INT || p.Type == CWMP_TYPE_BOOLEAN;
    rpc->results.push_back(numeric ? std::to_string(p.IntValue) : cut(cwmp_string(p.Value), kValueChars));
  }
  rpc->status = 0;
  switch (rpc->kind) {
    case kRpcPing: if (rpc->ownerId == 0) post.withConnection(save_ipping_result, *s); break;
    case kRpcOperator: post.withConnection(save_rpc_operator_result, *s); break;
    case kRpcMonitor: post.withConnection(save_monitor_sample, *s); break;
    default: break;
  }
}

void onSetParameterValuesResponse(PostRequest& post, const std::string& name) {
  HostData* s = sessionOf(post.conn);
  RPCFuncCallData* rpc = answered(s, name);
  if (!rpc) return;
  int status = parseStatus<set_parameter_values_response_struct, set_parameter_values_response_struct_new,
                           set_parameter_values_response_struct_free>(name.c_str(), post.env, post.remaining);
  if (status == -1) return;
  rpc->status = status;
  if (rpc->kind == kRpcOperator) post.withConnection(save_rpc_operator_result, *s);
}

void onAddObjectResponse(PostRequest& post, const std::string& name) {
  HostData* s = sessionOf(post.conn);
  RPCFuncCallData* rpc = answered(s, name);
  if (!rpc) return;
  int instance = -1;
  int status = parseStatus<add_object_response_struct, add_object_response_struct_new, add_object_response_struct_free>(
      name.c_str(), post.env, post.remaining, &instance);
  if (status == -1) return;
  rpc->status = status;
  if (rpcSucceeded(*rpc)) {
    std::string object = rpc->parameters.empty() ? std::string() : rpc->parameters[0];
    rpc->results = {object, std::to_string(instance)};
    if (rpc->kind == kRpcTask) substitute_instance(*s, object, static_cast<unsigned>(instance));
  }
  if (rpc->kind == kRpcOperator) post.withConnection(save_rpc_operator_result, *s);
}

void onTransferResponse(PostRequest& post, const std::string& name) {
  HostData* s = sessionOf(post.conn);
  RPCFuncCallData* rpc = answered(s, name);
  if (!rpc) return;
  int status = name == "DownloadResponse"
                   ? parseStatus<download_response_struct, download_response_struct_new, download_response_struct_free>(
                         name.c_str(), post.env, post.remaining)
                   : parseStatus<upload_response_struct, upload_response_struct_new, upload_response_struct_free>(
                         name.c_str(), post.env, post.remaining);
  if (status == -1) return;
  rpc->status = status;
  if (status == 1 && rpc->kind == kRpcTask) post.withConnection(save_transfer_accepted, *s);
}

void onAnswerWithoutStatus(PostRequest& post, const std::string& name) {
  HostData* s = sessionOf(post.conn);
  RPCFuncCallData* rpc = answered(s, name);
  if (!rpc) return;
  rpc->status = 0;
  if (rpc->kind == kRpcOperator) post.withConnection(save_rpc_operator_result, *s);
}

void answerSoapFault(PostRequest& post) {
  HostData* s = sessionOf(post.conn);
  RPCFuncCallData* rpc = s ? s->current() : nullptr;
  if (!rpc) return;  // a Fault that answers nothing we sent is passed over
  Owned<fault_struct, fault_struct_free> f(fault_struct_new());
  size_t rem = post.remaining;
  if (!f || !cwmp_parse_soap_fault(post.env, &rem, f.get())) return;
  // The top code and text stand; each parameter the CPE refused is kept beside them.
  rpc->status = f->FaultCode;
  rpc->faultText = cut(cwmp_string(f->FaultString), kFaultTextChars);
  rpc->parameterFaults.clear();
  for (size_t i = 0; i < f->SetParameterValuesFaultCount; ++i) {
    const set_parameter_values_fault_struct& e = f->SetParameterValuesFault[i];
    rpc->parameterFaults.push_back(
        {cut(cwmp_string(e.ParameterName), kValueChars), e.FaultCode, cut(cwmp_string(e.FaultString), kFaultTextChars)});
  }
  if (rpc->kind == kRpcTask && (rpc->method == "Download" || rpc->method == "Upload"))
    qarv_log(3, 7, kTag, "%s of task %d refused by device %s: Fault %d: %s", rpc->method.c_str(), rpc->ownerId,
             s->deviceKey().c_str(), rpc->status, rpc->faultText.c_str());
  if (rpc->kind == kRpcOperator) post.withConnection(save_rpc_operator_result, *s);
}
