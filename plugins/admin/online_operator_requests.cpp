#include "plugins/admin/online_operator_requests.h"

#include "plugins/admin/admin_messages.h"
#include "plugins/admin/admin_replies.h"

namespace qarv::admin {

using qarv::plugin::HubRequest;
using qarv::plugin::ListOptions;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;

int queryOnlineOperatorRequest(const std::string& hubHost, int hubPort, std::vector<OnUserData>& sessions) {
  HubRequest req(hubHost, hubPort, admin_msg::QueryOnlineOperator);
  ListOptions options;
  options.label = "Parse OnlineUser Information";
  return req.list(nullptr,
                  [&](ReplyFields& r) {
                    OnUserData s;
                    if (!r.readInt("ID", s.id) || !r.readText("LoginName", s.loginName, OnUserData::kTextBytes) ||
                        !r.readText("SessionID", s.sessionId, OnUserData::kTextBytes) ||
                        !r.readText("LoginIP", s.loginIp, OnUserData::kTextBytes) ||
                        !r.readInt("ListenPort", s.listenPort) || !r.readInt("ConnectPort", s.connectPort) ||
                        !r.readInt("LoginTime", s.loginTime))
                      return false;
                    sessions.push_back(std::move(s));
                    return true;
                  },
                  options);
}

int modifyPasswordRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                          const std::string& oldPassword, const std::string& newPassword) {
  HubRequest req(hubHost, hubPort, admin_msg::ModifyPassword);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", operatorName) && b.addText("Old password", oldPassword) &&
               b.addText("New password", newPassword);
      },
      admin_replies::readResult);
}

}  // namespace qarv::admin
