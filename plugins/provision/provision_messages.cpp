/*
 * Builds the provisioning requests on HubRequest and reads their replies. The functions pass the
 * leading fields, the fields of one item and a reply reader as callbacks to itemList or list,
 * which run the exchange. Inside the callbacks the calls are chained, so the first field that
 * cannot be added or read ends the chain with false.
 */
#include "plugins/provision/provision_messages.h"

#include <algorithm>

namespace qarv::provision {

namespace provision_gui {

bool readResult(ReplyFields& r, int& result) { return r.readInt("retcode", result); }

namespace {
// The module answers a list only after its last item was handled: a long list gets the long wait.
HubMessage waitingFor(HubMessage m, std::size_t items) {
  // One item keeps the caller's wait. From two on it is at least 60000 ms: 5000 with 51 devices
  // becomes 60000, and a longer wait stays as it is.
  if (items > 1) m.waitMs = std::max(m.waitMs, kDeviceListWaitMs);
  return m;
}
}  // namespace

int deleteIdsRequest(const HubMessage& m, const std::string& hubHost, int hubPort, const std::string& login,
                     const std::vector<int>& ids) {
  HubRequest req(hubHost, hubPort, m);
  ItemListOptions options;
  // With 650 ids the packets hold 300, 300 and 50.
  options.perPacket = kDeleteIdsPerPacket;
  return req.itemList(
      ids.size(), [&](RequestBody& b) { return b.addText("Login operator", login, kLoginBytes); },
      [&](RequestBody& b, std::size_t i) { return b.addInt("id", ids[i]); }, readResult, options);
}

bool readCountedResult(ReplyFields& r, int& result, int* modifySeq, qarv::plugin::ChangedMeanwhile* who) {
  if (!qarv::plugin::ReadSaveResult(r, result, who)) return false;
  int ignored = 0;
  // A conflict has no counter to read, and a reply may end after the result; both count as read.
  // Otherwise ModifySeq is read even when the caller passed null, and then dropped.
  return result == qarv::plugin::kChangedMeanwhile || r.remaining() <= 0 ||
         r.readInt("ModifySeq", modifySeq ? *modifySeq : ignored);
}

int addDeviceIdsRequest(const HubMessage& m, const std::string& hubHost, int hubPort, const std::string& login,
                        const char* firstField, int first, int taskId, const std::vector<DeviceData>& devices,
                        int* modifySeq, qarv::plugin::ChangedMeanwhile* who) {
  HubRequest req(hubHost, hubPort, waitingFor(m, devices.size()));
  ItemListOptions options;
  options.perPacket = kDeviceIdsPerPacket;
  return req.itemList(
      devices.size(),
      [&](RequestBody& b) {
        // The counter is sent from modifySeq here and overwritten by the reply reader below, so
        // the same variable serves the next change of the task.
        return b.addText("Login operator", login, kLoginBytes) && b.addInt(firstField, first) &&
               b.addInt("taskId", taskId) && (!modifySeq || qarv::plugin::AddChangeSeq(b, *modifySeq));
      },
      [&](RequestBody& b, std::size_t i) { return b.addInt("deviceid", devices[i].id); },
      [&](ReplyFields& r, int& result) { return readCountedResult(r, result, modifySeq, who); },
      options);
}

int taskDevicesRequest(const HubMessage& m, const std::string& hubHost, int hubPort, int taskId, const char* label,
                       std::vector<TaskDeviceData>& devices) {
  HubRequest req(hubHost, hubPort, m);
  ListOptions options;
  options.label = label;
  return req.list([&](RequestBody& b) { return b.addInt("taskid", taskId); },
                  [&](ReplyFields& r) {
                    TaskDeviceData d;
                    if (!r.readInt("taskid", d.taskId) || !r.readInt("deviceid", d.deviceId) ||
                        !r.readInt("finishstatus", d.finishStatus) || !r.readInt("faultcode", d.faultCode) ||
                        !r.readNullOrString("faultstring", d.faultString, kFaultStringBytes + 1) ||
                        !r.readInt("linesapplied", d.linesApplied) || !r.readInt("linecount", d.lineCount))
                      return false;
                    // A record joins the list only once all seven fields were read; a failed one
                    // adds nothing, and those appended before it stay.
                    devices.push_back(d);
                    return true;
                  },
                  options);
}

}  // namespace provision_gui

}  // namespace qarv::provision
