/*
 * Reads the whole group list and deletes single groups, each call through a HubRequest of its own,
 * set up from one of the two constant message descriptions. The callbacks passed in fill the
 * request body and take the reply apart, and a false from one of them reports that a field could
 * not be written or read.
 */
#include "client/devices/group_list_requests.h"

#include "plugins/inventory/messages.h"

using namespace qarv::inventory;

using namespace inventory_msg;
using qarv::plugin::HubRequest;
using qarv::plugin::ListOptions;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;

namespace {
const HubMessage kQueryAllDeviceGroup{kModule, 2, 4, "QueryAllDeviceGroup", 100, kListPacket, kWaitMs};
const HubMessage kDeleteDeviceGroup{kModule, 2, 3, "DeleteDeviceGroup", 100, kSingleReply, kWaitMs};
}  // namespace

int queryAllDeviceGroupRequest(const std::string& hubHost, int hubPort, std::vector<DeviceGroupData>& groups,
                               const std::function<void(int count, int number)>& progress) {
  HubRequest request(hubHost, hubPort, kQueryAllDeviceGroup);
  ListOptions options;
  options.label = "Parse Device Group";
  options.progress = progress;
  options.pauseMs = 1;
  // The query carries no fields, so the body callback adds nothing and just reports success.
  return request.list(
      [](RequestBody&) { return true; },
      [&](ReplyFields& r) {
        DeviceGroupData g;
        // The chain stops at the first field that fails, so a group is appended only once its five
        // fields are read.
        if (!(r.readInt("Group Id", g.id) && r.readInt("Parent Id", g.parentId) &&
              r.readText("Group Name", g.name, kGroupNameBytes) && r.readInt("Group Level", g.level) &&
              r.readText("Group Description", g.description, kGroupDescriptionBytes)))
          return false;
        groups.push_back(std::move(g));
        return true;
      },
      options);
}

int deleteDeviceGroupRequest(const std::string& hubHost, int hubPort, const std::string& login, int groupId) {
  HubRequest request(hubHost, hubPort, kDeleteDeviceGroup);
  // The login is written before the group id; if it cannot be added, the id is not tried.
  return request.exchange(
      [&](RequestBody& b) { return b.addText("Login operator", login, kLoginBytes) && b.addInt("Group Id", groupId); },
      [](ReplyFields& r, int& result) { return r.readInt("retcode", result); });
}
