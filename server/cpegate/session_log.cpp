#include "server/cpegate/session_log.h"

#include <algorithm>

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"

namespace {
constexpr const char* kTag = "CWMPD";
constexpr int kListedRpcs = 10;  // a longer list is cut, with the count of the rest
}  // namespace

std::string session_summary(const HostData& s, const char* outcome) {
  std::string line = "session of " + s.deviceKey() + " ended (" + outcome + "): events \"";
  for (size_t i = 0; i < s.events.size(); ++i) line += (i ? ", " : "") + s.events[i];
  line += "\", ";
  int sent = std::min(s.rpcCursor, static_cast<int>(s.rpcList.size()));
  if (sent == 0) return line + "no RPCs";
  line += std::to_string(sent) + (sent == 1 ? " RPC:" : " RPCs:");
  for (int i = 0; i < sent && i < kListedRpcs; ++i) {
    const RPCFuncCallData& rpc = s.rpcList[static_cast<size_t>(i)];
    line += " " + rpc.method;
    if (rpc.status == -1)
      line += rpc.faultText.empty() ? " unanswered" : " failed";
    else if (rpcSucceeded(rpc))
      line += " ok";
    else
      line += " fault " + std::to_string(rpc.status);
    if (i + 1 < sent && i + 1 < kListedRpcs) line += ",";
  }
  if (sent > kListedRpcs) line += " and " + std::to_string(sent - kListedRpcs) + " more";
  return line;
}

void log_session_end(const HostData& s, const char* outcome) {
  // A crowd of them would be a line each: the bound's own line a minute counts them.
  if (s.beyondBound) return;
  qarv_log(6, 7, kTag, "%s", session_summary(s, outcome).c_str());
}

bool cpe_request_to_log(const std::string& key, long& count) {
  static toolbelt::LogThrottle* lines = new toolbelt::LogThrottle(std::chrono::minutes(1));
  return lines->pass(key, &count);
}

std::string more_like_it(long count) {
  return count > 1 ? " (" + std::to_string(count - 1) + " more like it since the last such line)" : std::string();
}
