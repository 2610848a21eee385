#include "server/cpegate/fault_text.h"

#include <vector>

#include "platform/soapcodec/soapcodec.h"

namespace {

// At most maxBytes of text, never ending inside a UTF-8 character.
std::string cutText(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string textOrStandard(const std::string& text, int code) {
  return text.empty() ? std::string(get_cwmp_fault_string(code)) : text;
}

std::string entryText(const ParameterFault& e, bool withText) {
  std::string s = e.name + ": Fault " + std::to_string(e.code);
  if (withText) s += ": " + textOrStandard(e.text, e.code);
  return s;
}

}  // namespace

std::string fault_text(const RPCFuncCallData& rpc, size_t maxChars) {
  const std::string top = textOrStandard(rpc.faultText, rpc.status);
  for (bool withText : {true, false}) {
    std::string all = top;
    for (const ParameterFault& e : rpc.parameterFaults) all += "; " + entryText(e, withText);
    if (all.size() <= maxChars) return all;
  }
  // As many entries as fit, with room left for saying how many did not.
  std::string out = top;
  const size_t total = rpc.parameterFaults.size();
  for (size_t i = 0; i < total; ++i) {
    const std::string entry = "; " + entryText(rpc.parameterFaults[i], false);
    const std::string more = "; " + std::to_string(total - i - 1) + " more";
    if (out.size() + entry.size() + (i + 1 < total ? more.size() : 0) > maxChars) {
      const std::string rest = "; " + std::to_string(total - i) + " more";
      return cutText(out, maxChars > rest.size() ? maxChars - rest.size() : 0) + rest;
    }
    out += entry;
  }
  return cutText(out, maxChars);
}

std::string fault_text_with_code(const RPCFuncCallData& rpc, size_t maxChars) {
  const std::string code = "Fault " + std::to_string(rpc.status) + ": ";
  return code + fault_text(rpc, maxChars > code.size() ? maxChars - code.size() : 0);
}

std::string faults_text(const std::vector<const RPCFuncCallData*>& faults, size_t maxChars) {
  if (faults.empty()) return {};
  if (faults.size() == 1) return fault_text(*faults[0], maxChars);
  RPCFuncCallData all = *faults[0];
  all.parameterFaults.clear();
  for (const RPCFuncCallData* f : faults) {
    if (!f->parameterFaults.empty()) {
      all.parameterFaults.insert(all.parameterFaults.end(), f->parameterFaults.begin(), f->parameterFaults.end());
      continue;
    }
    const std::string what = f->parameters.empty() || isTransfer(*f) ? f->method : f->parameters[0];
    all.parameterFaults.push_back({what, f->status, textOrStandard(f->faultText, f->status)});
  }
  return fault_text(all, maxChars);
}
