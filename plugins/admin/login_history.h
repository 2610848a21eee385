#pragma once
// The login history "../conf/login.ini": the login names used (at most ten), the known servers as
// the server-list editor keeps them, and the last choices.
#include <string>
#include <vector>

namespace qarv::admin {

inline constexpr const char* kLoginHistoryFile = "../conf/login.ini";
inline constexpr int kMaxLoginNames = 10;

struct LoginHistory {
  std::vector<std::string> loginNames;
  std::vector<std::string> serverNames;
  int loginNameIndex = -1;  // of the name used last, counted from 0
  int serverIndex = -1;
};

// False (and nothing read) when the file cannot be opened; missing keys take their defaults: one
// login name "admin", one server "127.0.0.1", both chosen.
bool loadLoginHistory(const std::string& path, LoginHistory& history);

// After a login: remembers the server chosen (`serverNumber` counted from 1) and the login name,
// which is added while fewer than ten are kept and otherwise replaces the first. False when the
// file cannot be opened or saved.
bool saveLoginHistory(const std::string& path, const std::string& loginName, int serverNumber);

// The hub address of server `n` (counted from 1) as stored now: at most 49 bytes of `IP`; the
// leading decimal number of at most 9 bytes of `Port` (0 when there is none).
struct ServerAddress {
  std::string host;
  int port = 0;
};
ServerAddress readServerAddress(const std::string& path, int n);

// The listed name of server `n`, at most 49 bytes, "" when missing.
std::string readServerName(const std::string& path, int n);

}  // namespace qarv::admin
