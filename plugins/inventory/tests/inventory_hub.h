#pragma once
// The real hub with its modules (tests/support's RunningHub) and operators logged in to it as the
// client logs in: the ground the inventory requests are tested on.
#include <string>
#include <vector>

#include "tests/support/runninghub.h"

namespace inventory_test {

constexpr const char* kHubHost = "127.0.0.1";

class InventoryHub {
 public:
  InventoryHub() : hub_("inventory_gui", "Admin-pass-1") {}

  int port() const { return hub_.port(); }
  qarv::test::TestDatabase& db() { return hub_.db(); }
  qarv::test::InstallTree& tree() { return hub_.tree(); }

  // An operator holding every default right but those in `withheld`.
  void addOperator(const std::string& login, const std::string& password,
                   const std::vector<std::string>& withheld = {});
  // UserLogin as the client sends it; the login result (1 logged in).
  int logIn(const std::string& login, const std::string& password, int listenPort = 4000);
  // A device row, its id.
  int addDeviceRow(const std::string& oui, const std::string& serial, const std::string& name = "");

 private:
  qarv::test::RunningHub hub_;
};

}  // namespace inventory_test
