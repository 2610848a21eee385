#include "server/cpegate/fault_text.h"

#include <vector>

#include "platform/soapcodec/soapcodec.h"
#include "platform/toolbelt/utf8text.h"

namespace {

std::string textOrStandard(const std::string& text, int code) {
  return text.empty() ? std::string(get_cwmp_fault_string(code)) : text;
}

// An entry of code 0 is a line that failed without a Fault of the CPE (not sent, or its answer not
// readable): its reason stands for the code.
std::string entryText(const ParameterFault& e, bool withText) {
  if (e.code <= 0) return e.name + ": " + (withText ? e.text : std::string("failed"));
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
    if (toolbelt::utf8Chars(all) <= maxChars) return all;
  }
  // As many entries as fit, with room left for saying how many did not.
  std::string out = top;
  const size_t total = rpc.parameterFaults.size();
  for (size_t i = 0; i < total; ++i) {
    const std::string entry = "; " + entryText(rpc.parameterFaults[i], false);
    const std::string more = "; " + std::to_string(total - i - 1) + " more";
    const size_t chars = toolbelt::utf8Chars(out) + toolbelt::utf8Chars(entry) + (i + 1 < total ? more.size() : 0);
    if (chars > maxChars) {
      const std::string rest = "; " + std::to_string(total - i) + " more";
      // A bound too small even for the count keeps what fits of it.
      return toolbelt::cutChars(toolbelt::cutChars(out, maxChars > rest.size() ? maxChars - rest.size() : 0) + rest,
                                maxChars);
    }
    out += entry;
  }
  return toolbelt::cutChars(out, maxChars);
}

std::string fault_text_with_code(const RPCFuncCallData& rpc, size_t maxChars) {
  const std::string code = "Fault " + std::to_string(rpc.status) + ": ";  // ASCII: its bytes are its characters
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
    if (f->status > 0)
      all.parameterFaults.push_back({what, f->status, textOrStandard(f->faultText, f->status)});
    else
      all.parameterFaults.push_back({what, 0, f->faultText});
  }
  return fault_text(all, maxChars);
}
