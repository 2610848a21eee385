#pragma once
// The real hub with the real modules over a private database, and operators logged in to it as
// the client logs in: the ground the inventory requests are tested on.
#include <string>
#include <vector>

#include "server/hub/tests/hub_tree.h"
#include "tests/support/testdb.h"

namespace inventory_test {

constexpr const char* kHubHost = "127.0.0.1";

class InventoryHub {
 public:
  InventoryHub();
  ~InventoryHub();

  int port() const { return port_; }
  qarv::test::TestDatabase& db() { return db_; }
  std::string dir() const { return tree_.dir(); }

  // An operator holding every default right but those in `withheld`.
  void addOperator(const std::string& login, const std::string& password,
                   const std::vector<std::string>& withheld = {});
  // UserLogin as the client sends it; the login result (1 logged in).
  int logIn(const std::string& login, const std::string& password, int listenPort = 4000);
  // A device row, its id.
  int addDeviceRow(const std::string& oui, const std::string& serial, const std::string& name = "");

 private:
  qarv::test::TestDatabase db_{"inventory_gui"};
  hubtest::HubTree tree_;
  int port_ = 0;
};

}  // namespace inventory_test
