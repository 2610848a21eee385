#include "server/cpegate/rpc_encode.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/soapcodec/soapcodec.h"
#include "server/cpegate/cwmp_reply.h"

namespace {

constexpr const char* kNotSupported = "call_rpc_func func not support.";
constexpr const char* kParameterError = "call_rpc_func func parameter error.";
constexpr const char* kMallocFailed = "call_rpc_func malloc failed.";
constexpr const char* kBuildFailed = "call_rpc_func envelope build failed.";

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

cwmp_text textOf(const std::string& s) { return cwmp_text{s.data(), s.size()}; }

bool fail(std::string& reason, const char* text) {
  reason = text;
  return false;
}

bool finish(bool built, std::string& reason) { return built || fail(reason, kBuildFailed); }

}  // namespace

int rpcTextToInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int rpcValueType(const std::string& t) {
  static const char* const names[] = {"string", "int", "unsignedInt", "boolean", "dateTime", "base64"};
  for (int i = 0; i < 6; ++i)
    if (t == names[i]) return i + 1;
  return CWMP_TYPE_OTHER;
}

bool encodeRpcRequest(const RPCFuncCallData& rpc, int version, const std::string& id, std::string& out,
                      std::string& reason) {
  const std::string& m = rpc.method;
  const auto& p = rpc.parameters;
  if (m == "GetRPCMethods") return finish(appendEnvelope(out, version, id, "GetRPCMethods", nullptr), reason);

  if (m == "SetParameterValues") {
    size_t count = p.size() / 3;
    Owned<set_parameter_values_struct, set_parameter_values_struct_free> s(
        set_parameter_values_struct_new(rpc.description.c_str(), count));
    if (!s) return fail(reason, kMallocFailed);
    for (size_t i = 0; i < count; ++i) {
      parameter_value_struct& v = s->ParameterList[i];
      v.Name = textOf(p[3 * i]);
      v.Type = rpcValueType(p[3 * i + 1]);
      if (v.Type == CWMP_TYPE_INT || v.Type == CWMP_TYPE_UNSIGNED_INT || v.Type == CWMP_TYPE_BOOLEAN)
        v.IntValue = rpcTextToInt(p[3 * i + 2]);
      else
        v.Value = textOf(p[3 * i + 2]);
    }
    return finish(appendEnvelope(out, version, id, "SetParameterValues", s.get()), reason);
  }
  if (m == "GetParameterValues" || m == "GetParameterAttributes") {
    if (m == "GetParameterAttributes" && p.empty()) return fail(reason, kParameterError);
    if (m == "GetParameterValues") {
      Owned<get_parameter_values_struct, get_parameter_values_struct_free> s(get_parameter_values_struct_new(p.size()));
      if (!s) return fail(reason, kMallocFailed);
      for (size_t i = 0; i < p.size(); ++i) s->ParameterNames[i] = textOf(p[i]);
      return finish(appendEnvelope(out, version, id, m.c_str(), s.get()), reason);
    }
    Owned<get_parameter_attributes_struct, get_parameter_attributes_struct_free> s(
        get_parameter_attributes_struct_new(p.size()));
    if (!s) return fail(reason, kMallocFailed);
    for (size_t i = 0; i < p.size(); ++i) s->ParameterNames[i] = textOf(p[i]);
    return finish(appendEnvelope(out, version, id, m.c_str(), s.get()), reason);
  }
  if (m == "GetParameterNames") {
    if (p.size() < 2) return fail(reason, kParameterError);
    Owned<get_parameter_names_struct, get_parameter_names_struct_free> s(
        get_parameter_names_struct_new(p[0].c_str(), rpcTextToInt(p[1]) != 0 ? 1 : 0));
    if (!s) return fail(reason, kMallocFailed);
    return finish(appendEnvelope(out, version, id, m.c_str(), s.get()), reason);
  }
  if (m == "SetParameterAttributes") return finish(appendEnvelope(out, version, id, m.c_str(), nullptr), reason);
  if (m == "AddObject") {
    if (p.empty()) return fail(reason, kParameterError);
    Owned<add_object_struct, add_object_struct_free> s(add_object_struct_new(p[0].c_str(), rpc.description.c_str()));
    if (!s) return fail(reason, kMallocFailed);
    return finish(appendEnvelope(out, version, id, m.c_str(), s.get()), reason);
  }
  if (m == "DeleteObject") {
    if (p.empty()) return fail(reason, kParameterError);
    Owned<delete_object_struct, delete_object_struct_free> s(
        delete_object_struct_new(p[0].c_str(), rpc.description.c_str()));
    if (!s) return fail(reason, kMallocFailed);
    return finish(appendEnvelope(out, version, id, m.c_str(), s.get()), reason);
  }
  if (m == "Reboot") {
    Owned<reboot_struct, reboot_struct_free> s(reboot_struct_new(rpc.description.c_str()));
    if (!s) return fail(reason, kMallocFailed);
    return finish(appendEnvelope(out, version, id, m.c_str(), s.get()), reason);
  }
  if (m == "FactoryReset") {
    Owned<factory_reset_struct, factory_reset_struct_free> s(factory_reset_struct_new());
    if (!s) return fail(reason, kMallocFailed);
    s->CommandKey = textOf(rpc.description);
    return finish(appendEnvelope(out, version, id, m.c_str(), s.get()), reason);
  }
  if (m == "Download") {
    if (p.size() < 9) return fail(reason, kParameterError);
    Owned<download_struct, download_struct_free> s(download_struct_new());
    if (!s) return fail(reason, kMallocFailed);
    s->CommandKey = textOf(rpc.description);
    s->FileType = textOf(p[0]);
    s->URL = textOf(p[1]);
    s->Username = textOf(p[2]);
    s->Password = textOf(p[3]);
    s->FileSize = static_cast<unsigned>(rpcTextToInt(p[4]));
    s->TargetFileName = textOf(p[5]);
    s->DelaySeconds = static_cast<unsigned>(rpcTextToInt(p[6]));
    s->SuccessURL = textOf(p[7]);
    s->FailureURL = textOf(p[8]);
    return finish(appendEnvelope(out, version, id, m.c_str(), s.get()), reason);
  }
  if (m == "Upload") {
    if (p.size() < 5) return fail(reason, kParameterError);
    Owned<upload_struct, upload_struct_free> s(upload_struct_new());
    if (!s) return fail(reason, kMallocFailed);
    s->CommandKey = textOf(rpc.description);
    s->FileType = textOf(p[0]);
    s->URL = textOf(p[1]);
    s->Username = textOf(p[2]);
    s->Password = textOf(p[3]);
    s->DelaySeconds = static_cast<unsigned>(rpcTextToInt(p[4]));
    return finish(appendEnvelope(out, version, id, m.c_str(), s.get()), reason);
  }
  return fail(reason, kNotSupported);
}
