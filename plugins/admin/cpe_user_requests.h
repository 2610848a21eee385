#pragma once
// CPE authentication users (group 6 of the administration module): the user names and passwords
// that CPEs present. Every function opens its own hub connection and blocks its caller.
// Easy to get wrong: the two list requests append and never clear; a user-name query that finds
// no one answers 2, not an empty success.
#include <string>
#include <vector>

#include "plugins/common/changed_meanwhile.h"

namespace qarv::admin {

struct DeviceAuthUserData {
  static constexpr int kUserNameBytes = 64;
  static constexpr int kPasswordBytes = 64;
  static constexpr int kDescriptionBytes = 256;

  int id = 0;  // given by the module (1.6.2); names the user in 1.6.3 and 1.6.4
  std::string userName;
  std::string password;  // kept and carried in plain form, never listed or logged
  std::string description;
  int modifySeq = 0;  // the module's change counter as listed (plugins/common/changed_meanwhile.h)
};

// 1.6.1: appends every user; 1 when the reply was read to its end, else 0.
int queryAllDeviceAuthUserRequest(const std::string& hubHost, int hubPort, std::vector<DeviceAuthUserData>& users);
// 1.6.5: appends the users of that name; 1 read to the end, 2 no such user, 0 failure.
int queryDeviceAuthUserRequest(const std::string& hubHost, int hubPort, const std::string& userName,
                               std::vector<DeviceAuthUserData>& users);
// 1.6.2: the module's code (1 added and `user.id` set; -1 the name is taken), 0 failure.
int addDeviceAuthUserRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                             DeviceAuthUserData& user);
// 1.6.3: the module's code (1 deleted, 2 no such user), 0 failure.
int deleteDeviceAuthUserRequest(const std::string& hubHost, int hubPort, const std::string& operatorName, int id);
// 1.6.4 for `user.id`, with the counter it was listed with: the module's code (1 changed, -1 the name is
// taken, 2 no such user, kChangedMeanwhile with who and when in `who`), 0 failure.
int modifyDeviceAuthUserRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                                const DeviceAuthUserData& user, qarv::plugin::ChangedMeanwhile* who = nullptr);
// 1.6.6: the module's answer unchanged (-1 the name is taken), 0 failure.
int checkDeviceAuthUserNameRequest(const std::string& hubHost, int hubPort, const std::string& userName);
// 1.6.7: how many users there are, and how many devices are bound to user `id` (0: to no user there
// is); 1 when both were read, 0 failure.
int countDeviceAuthUserDevicesRequest(const std::string& hubHost, int hubPort, int id, int& users, int& devices);

}  // namespace qarv::admin
