#pragma once
// The real hub (RunningHub) as the plug-ins' tests use it: operators and devices added as rows of
// its database, and operators logged in from 127.0.0.1 as the client logs in.
#include <map>
#include <string>
#include <vector>

#include "tests/support/runninghub.h"

namespace qarv::test {

class PluginHub : public RunningHub {
 public:
  using RunningHub::RunningHub;

  // An operator (password stored Base64-encoded, algorithm 1) holding every default right but
  // those in `withheld`.
  void addOperator(const std::string& login, const std::string& password,
                   const std::vector<std::string>& withheld = {});
  // An operator holding exactly `rights` (none when empty).
  void addOperatorHolding(const std::string& login, const std::string& password,
                          const std::vector<std::string>& rights);
  // UserLogin as the client sends it; the login result (1 logged in). A session made so is the one
  // that the process's hub requests and the test's connections open with from then on.
  int logIn(const std::string& login, const std::string& password, int listenPort = 4000);
  // The requests that follow act in the session of this operator's last logIn.
  void actAs(const std::string& login);
  // A device row outside every group; its id.
  int addDevice(const std::string& oui, const std::string& serial, const std::string& name,
                const std::string& productClass = "", const std::string& ipAddress = "");

 private:
  std::map<std::string, std::string> secrets_;  // of each operator's last session
};

}  // namespace qarv::test
