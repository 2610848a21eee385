/*
 * Asks the hub which tasks hold the given devices and turns the answer into text for the operator.
 * The ids go out in batches, one request after another, and the replies of all batches gather in
 * the same HoldingTasks. Task names are kept once per kind, since one task may hold devices of
 * several batches.
 */
#include "client/devices/holding_tasks_request.h"

#include <algorithm>

#include "plugins/common/hub_request.h"
#include "plugins/host/langtext.h"

using qarv::plugin::HubMessage;
using qarv::plugin::HubRequest;
using qarv::plugin::ListOptions;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;

namespace {

constexpr size_t kIdsPerRequest = 300;  // the module answers at most this many a request
constexpr int kNameCapacity = 401;      // a deploy task's name: 100 characters of up to 4 bytes
const HubMessage kQueryTasksHoldingDevices{3, 2, 8, "QueryTasksHoldingDevices", 4096, 4096, 10000};

void addOnce(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

}  // namespace

int queryTasksHoldingDevicesRequest(const std::string& hubHost, int hubPort, const std::vector<int>& deviceIds,
                                    HoldingTasks& tasks) {
  // 650 ids make three requests: indexes 0-299, 300-599 and 600-649. An empty list sends nothing
  // and returns 1.
  for (size_t first = 0; first < deviceIds.size(); first += kIdsPerRequest) {
    const size_t end = std::min(deviceIds.size(), first + kIdsPerRequest);
    HubRequest req(hubHost, hubPort, kQueryTasksHoldingDevices);
    ListOptions options;
    options.label = "Parse Holding Task";
    // Without this, a batch that no task holds could fail the result check below and end the loop
    // early.
    options.zeroCountResult = 1;  // no task holds them
    const int result = req.list(
        [&](RequestBody& b) {
          // Sequence numbers restart at 1 in each request: index 300 is device 1 of the second.
          for (size_t i = first; i < end; ++i)
            if (!b.addSequence("device", static_cast<int>(i - first + 1)) || !b.addInt("deviceid", deviceIds[i]))
              return false;
          return true;
        },
        [&](ReplyFields& r) {
          int kind = 0;
          std::string name;
          if (!r.readInt("kind", kind) || !r.readNullOrString("name", name, kNameCapacity)) return false;
          // Other kinds only set the flag; their names are dropped.
          if (kind == 1) addOnce(tasks.deploy, std::move(name));
          else if (kind == 2) addOnce(tasks.backup, std::move(name));
          else tasks.more = true;
          return true;
        },
        options);
    // Names from earlier batches stay in tasks, so after a 0 they may be incomplete.
    if (result != 1) return 0;
  }
  return 1;
}

// Empty when no names were gathered and the flag is unset.
std::string HoldingTasksText(const HoldingTasks& tasks) {
  std::string text;
  if (!tasks.deploy.empty()) text += LoadLangFormat(30191, "%s", joined(tasks.deploy).c_str());
  if (!tasks.backup.empty()) text += (text.empty() ? "" : "\n") + LoadLangFormat(30192, "%s", joined(tasks.backup).c_str());
  if (tasks.more) text += "\n" + LoadLangString(30193);
  return text;
}
