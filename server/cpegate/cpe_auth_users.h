#pragma once
// The CPE authentication users (t_device_auth_user) as cpegate reads them.
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"

struct TCPEAuthParam {
  int ID = 0;
  std::string USERNAME;
  // As stored: protected (toolbelt's password store), or in the clear in rows of older installations.
  // Made clear only for a user whose name a CPE presents.
  std::string PASSWORD;
};
// 1 after reading every row of t_device_auth_user, 0 when the query failed, -1 without a connection.
int query_cpe_auth_users(DbConnection* conn, std::vector<TCPEAuthParam>& users);
// The users' query as a part of another statement: kCpeAuthUserColumns columns of kCpeAuthUserSource,
// read by readCpeAuthUser from `firstColumn` on.
constexpr const char* kCpeAuthUserColumns = "ID, USERNAME, PASSWORD";
constexpr int kCpeAuthUserColumnCount = 3;
constexpr const char* kCpeAuthUserSource = "t_device_auth_user";
TCPEAuthParam readCpeAuthUser(DbConnection* conn, int firstColumn);
