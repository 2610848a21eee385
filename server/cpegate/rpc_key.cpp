// The keys that name an RPC's work across sessions and restarts (its CommandKey for transfers), and
// the task a transfer's key names back: the one text both the queue and the outcomes read.
#include <string>

#include "server/cpegate/session_work.h"

std::string rpc_key(int kind, int taskKind, int ownerId, int deviceId, int nth) {
  const std::string device = std::to_string(deviceId);
  std::string owner;
  switch (kind) {
    case kRpcPeriodicInform: return "inform:" + device;
    case kRpcTask: owner = taskKind == kTaskBackup ? "bak:" : taskKind == kTaskSoftware ? "sw:" : "cfg:"; break;
    case kRpcOperator: owner = "op:"; break;
    case kRpcPing: owner = "ping:"; break;
    case kRpcWakePair: return "cr:" + device;
    default: owner = "mon:"; break;  // kRpcMonitor
  }
  std::string key = owner + std::to_string(ownerId) + ":" + device;
  if (nth > 1) key += ":" + std::to_string(nth);
  return key;
}

bool transfer_key_task(const std::string& key, int deviceId, int& taskKind, int& taskId) {
  static const std::pair<const char*, int> kinds[] = {{"cfg:", kTaskConfig}, {"sw:", kTaskSoftware}, {"bak:", kTaskBackup}};
  auto number = [](const std::string& text, int& out) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoi(text);
    return true;
  };
  for (const auto& [prefix, kind] : kinds) {
    const size_t length = std::char_traits<char>::length(prefix);
    if (key.compare(0, length, prefix) != 0) continue;
    // owner ":" device [":" nth]
    const size_t first = key.find(':', length), second = first == std::string::npos ? first : key.find(':', first + 1);
    int id = 0, nth = 1;
    if (!number(key.substr(length, first == std::string::npos ? first : first - length), id)) return false;
    if (second != std::string::npos && !number(key.substr(second + 1), nth)) return false;
    // Only the very text rpc_key makes names the task (no other device's, no leading zeros).
    if (rpc_key(kRpcTask, kind, id, deviceId, nth) != key) return false;
    taskKind = kind;
    taskId = id;
    return true;
  }
  return false;
}
