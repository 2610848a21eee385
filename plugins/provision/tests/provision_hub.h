#pragma once
// The real hub with its modules and a private database (tests/support's PluginHub), an operator
// logged in as the client logs in, and a relay in front of the hub that keeps every packet: the
// ground the provisioning requests are tested on.
#include <memory>
#include <string>
#include <vector>

#include "plugins/provision/tests/recording_relay.h"
#include "tests/support/pluginhub.h"

namespace provision_test {

constexpr const char* kHubHost = "127.0.0.1";
constexpr const char* kOperator = "admin";

class ProvisionHub {
 public:
  ProvisionHub();

  // The hub's own port, and the relay's, which the requests of a test go to.
  int hubPort() const { return hub_.port(); }
  int port() const { return relay_->port(); }
  RecordingRelay& relay() { return *relay_; }
  qarv::test::TestDatabase& db() { return hub_.db(); }
  qarv::test::InstallTree& tree() { return hub_.tree(); }
  const std::string& adminPassword() const { return hub_.adminPassword(); }

  // An operator holding every default right but those in `withheld`.
  void addOperator(const std::string& login, const std::string& password,
                   const std::vector<std::string>& withheld = {}) {
    hub_.addOperator(login, password, withheld);
  }
  // UserLogin as the client sends it (to the hub itself); the login result (1 logged in).
  int logIn(const std::string& login, const std::string& password, int listenPort = 4000) {
    return hub_.logIn(login, password, listenPort);
  }
  // The requests that follow act in this operator's session.
  void actAs(const std::string& login) {
    hub_.actAs(login);
  }
  // A device row named by its serial number; its id.
  int addDevice(const std::string& oui, const std::string& serial) { return hub_.addDevice(oui, serial, serial); }
  // A file of the installation tree ("" when missing).
  std::string file(const std::string& relative);

 private:
  qarv::test::PluginHub hub_;
  std::unique_ptr<RecordingRelay> relay_;
};

// FINISH_STATUS values of the device rows that hold a task at `status` and `result` (-1 none yet, 0 all
// failed, 1 partly, 2 all done). The hub's task poll re-derives every task from its rows once a second:
// a task stored without the rows its state needs (a finished one without any) turns waiting under a test.
std::vector<int> deviceRowsHolding(int status, int result);

// `size` bytes of a pattern that shows a shifted or lost fragment.
std::string pattern(std::size_t size);
std::string writeTempFile(const std::string& dir, const std::string& name, const std::string& data);
std::string readFile(const std::string& path);
// Names of the files in a folder, sorted (temporary files included).
std::vector<std::string> filesIn(const std::string& dir);

}  // namespace provision_test
