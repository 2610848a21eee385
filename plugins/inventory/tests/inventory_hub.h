#pragma once
// The real hub with its modules (tests/support's PluginHub) and operators logged in to it as the
// client logs in: the ground the inventory requests are tested on.
#include <string>

#include "tests/support/pluginhub.h"

namespace inventory_test {

constexpr const char* kHubHost = "127.0.0.1";

class InventoryHub : public qarv::test::PluginHub {
 public:
  InventoryHub() : PluginHub("inventory_gui", "Admin-pass-1") {}

  // A device row, its id.
  int addDeviceRow(const std::string& oui, const std::string& serial, const std::string& name = "") {
    return addDevice(oui, serial, name);
  }
};

}  // namespace inventory_test
