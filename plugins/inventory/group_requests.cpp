#include "plugins/inventory/group_requests.h"

#include "plugins/inventory/messages.h"

namespace qarv::inventory {

using namespace inventory_msg;
using qarv::plugin::HubRequest;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;

int addDeviceGroupRequest(const std::string& hubHost, int hubPort, const std::string& login, const std::string& name,
                          const std::string& description, int& newId, int parentId, int level) {
  HubRequest req(hubHost, hubPort, kAddDeviceGroup);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) && b.addText("Group Name", name, kGroupNameBytes) &&
               b.addText("Group Description", description, kGroupDescriptionBytes) &&
               b.addInt("Parent Id", parentId) && b.addInt("Group Level", level);
      },
      [&](ReplyFields& r, int& result) {
        int id = 0;
        if (!r.readInt("retcode", result) || !r.readInt("Group Id", id)) return false;
        newId = id;
        return true;
      });
}

int modifyDeviceGroupRequest(const std::string& hubHost, int hubPort, const std::string& login,
                             const std::string& name, const std::string& description, int groupId) {
  HubRequest req(hubHost, hubPort, kModifyDeviceGroup);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", login, kLoginBytes) && b.addText("Group Name", name, kGroupNameBytes) &&
               b.addText("Group Description", description, kGroupDescriptionBytes) && b.addInt("Group Id", groupId);
      },
      [](ReplyFields& r, int& result) { return r.readInt("retcode", result); });
}

}  // namespace qarv::inventory
