#pragma once
// Open operator sessions and the password change (group 1 of the administration module). Ending a
// session (1.1.16) is deleteOnlineOperatorRequest of admin_requests.h.
// Easy to get wrong: a session's `id` is the session row's id, the value that the login gave the
// client as its operator id, not the operator's key; and 1.1.8 takes texts already encoded.
#include <string>
#include <vector>

namespace qarv::admin {

struct OnUserData {
  static constexpr int kTextBytes = 50;

  int id = 0;  // the session row's id (the logged-in client's operator id)
  std::string loginName;
  std::string sessionId;
  std::string loginIp;
  int listenPort = 0;
  int connectPort = 0;
  int loginTime = 0;  // seconds since 1970-01-01 UTC
};

// 1.1.9: appends every open session; 1 when the reply was read to its end, else 0.
int queryOnlineOperatorRequest(const std::string& hubHost, int hubPort, std::vector<OnUserData>& sessions);

// 1.1.8 for the logged-in operator `operatorName`, with the old and new password encoded by the
// session's algorithm: the module's code (1 changed, 3 wrong old password), 0 on any failure.
int modifyPasswordRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                          const std::string& oldPassword, const std::string& newPassword);

}  // namespace qarv::admin
