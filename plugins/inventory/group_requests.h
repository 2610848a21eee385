#pragma once
// Adding and changing a device group (inventory group 2); the group list and deletion are the
// client's own. Results as the module gives them, 0 when not sent or not answered.

#include <string>

namespace qarv::inventory {

// AddDeviceGroup: on a full reply (result and id) the new group id goes to `newId`.
int addDeviceGroupRequest(const std::string& hubHost, int hubPort, const std::string& login, const std::string& name,
                          const std::string& description, int& newId, int parentId, int level);

int modifyDeviceGroupRequest(const std::string& hubHost, int hubPort, const std::string& login,
                             const std::string& name, const std::string& description, int groupId);

}  // namespace qarv::inventory
