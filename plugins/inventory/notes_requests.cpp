#include "plugins/inventory/notes_requests.h"

#include "plugins/inventory/messages.h"

namespace qarv::inventory {

using namespace inventory_msg;
using qarv::plugin::HubRequest;
using qarv::plugin::ListOptions;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;

namespace {

constexpr int kNotesNameBytes = 80;
constexpr int kNotesSerialBytes = 64;
constexpr int kOperateTimeBytes = 21;

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string interactionNotesCondition(const std::string& deviceName, int typeIndex) {
  std::string condition;
  const std::string name = trimmed(deviceName);
  if (!name.empty()) {
    condition += "name='";
    for (char c : name) {
      if (c == '\'' || c == '\\') condition += c;
      condition += c;
    }
    condition += "' and ";
  }
  if (typeIndex > 0) condition += "opertype=" + std::to_string(typeIndex - 1) + " and ";
  return condition;
}

int queryInteractionNotesRequest(const std::string& hubHost, int hubPort, const std::string& condition,
                                 const std::string& startTime, const std::string& endTime,
                                 std::vector<InteractionNotesData>& notes) {
  HubRequest req(hubHost, hubPort, kQueryInteractionNotes);
  ListOptions options;
  options.label = "Parse Interaction Notes";
  options.zeroCountResult = 2;
  return req.list(
      [&](RequestBody& b) {
        return b.addText("Condition", condition, kConditionBytes) && b.addText("Start Time", startTime, kTimeBytes) &&
               b.addText("End Time", endTime, kTimeBytes);
      },
      [&](ReplyFields& r) {
        InteractionNotesData n;
        if (!(r.readText("Device Name", n.deviceName, kNotesNameBytes) && r.readText("OUI", n.oui, kOuiBytes) &&
              r.readText("Serial Number", n.serialNumber, kNotesSerialBytes) &&
              r.readText("Operate Time", n.operateTime, kOperateTimeBytes) &&
              r.readInt("Operation Type", n.operationType)))
          return false;
        notes.push_back(std::move(n));
        return true;
      },
      options);
}

}  // namespace qarv::inventory
