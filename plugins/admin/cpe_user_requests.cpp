#include "plugins/admin/cpe_user_requests.h"

#include "plugins/admin/admin_messages.h"
#include "plugins/admin/admin_replies.h"

namespace qarv::admin {

using qarv::plugin::HubRequest;
using qarv::plugin::ListOptions;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;
using admin_replies::readResult;
using admin_replies::resultAndId;

namespace {

constexpr int kNoSuchUser = 2;

int readUsers(HubRequest& req, const qarv::plugin::BodyFn& body, std::vector<DeviceAuthUserData>& users,
              int zeroCountResult) {
  ListOptions options;
  options.label = "Parse Device User";
  options.zeroCountResult = zeroCountResult;
  return req.list(
      body,
      [&](ReplyFields& r) {
        DeviceAuthUserData u;
        if (!r.readInt("id", u.id) || !r.readText("User name", u.userName, DeviceAuthUserData::kUserNameBytes) ||
            !r.readText("Password", u.password, DeviceAuthUserData::kPasswordBytes) ||
            !r.readText("Description", u.description, DeviceAuthUserData::kDescriptionBytes) ||
            !r.readInt("ModifySeq", u.modifySeq))
          return false;
        users.push_back(std::move(u));
        return true;
      },
      options);
}

}  // namespace

int queryAllDeviceAuthUserRequest(const std::string& hubHost, int hubPort, std::vector<DeviceAuthUserData>& users) {
  HubRequest req(hubHost, hubPort, admin_msg::QueryAllDeviceAuthUser);
  return readUsers(req, nullptr, users, -1);
}

int queryDeviceAuthUserRequest(const std::string& hubHost, int hubPort, const std::string& userName,
                               std::vector<DeviceAuthUserData>& users) {
  HubRequest req(hubHost, hubPort, admin_msg::QueryDeviceAuthUser);
  return readUsers(req, [&](RequestBody& b) { return b.addText("User name", userName); }, users, kNoSuchUser);
}

int addDeviceAuthUserRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                             DeviceAuthUserData& user) {
  HubRequest req(hubHost, hubPort, admin_msg::AddDeviceAuthUser);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", operatorName) && b.addText("User name", user.userName) &&
               b.addText("Password", user.password) && b.addText("Description", user.description);
      },
      resultAndId(user.id));
}

int deleteDeviceAuthUserRequest(const std::string& hubHost, int hubPort, const std::string& operatorName, int id) {
  HubRequest req(hubHost, hubPort, admin_msg::DeleteDeviceAuthUser);
  return req.exchange(
      [&](RequestBody& b) { return b.addText("Login operator", operatorName) && b.addInt("id", id); }, readResult);
}

int modifyDeviceAuthUserRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                                const DeviceAuthUserData& user, qarv::plugin::ChangedMeanwhile* who) {
  HubRequest req(hubHost, hubPort, admin_msg::ModifyDeviceAuthUser);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", operatorName) && b.addInt("id", user.id) &&
               b.addText("User name", user.userName) && b.addText("Password", user.password) &&
               b.addText("Description", user.description) && qarv::plugin::AddChangeSeq(b, user.modifySeq);
      },
      [&](ReplyFields& r, int& result) { return qarv::plugin::ReadSaveResult(r, result, who); });
}

int checkDeviceAuthUserNameRequest(const std::string& hubHost, int hubPort, const std::string& userName) {
  HubRequest req(hubHost, hubPort, admin_msg::CheckDeviceAuthUserName);
  return req.exchange([&](RequestBody& b) { return b.addText("User name", userName); }, readResult);
}

int countDeviceAuthUserDevicesRequest(const std::string& hubHost, int hubPort, int id, int& users, int& devices) {
  HubRequest req(hubHost, hubPort, admin_msg::CountDeviceAuthUserDevices);
  return req.exchange([&](RequestBody& b) { return b.addInt("id", id); },
                      [&](ReplyFields& r, int& result) {
                        return readResult(r, result) && r.readInt("users", users) && r.readInt("devices", devices);
                      });
}

}  // namespace qarv::admin
