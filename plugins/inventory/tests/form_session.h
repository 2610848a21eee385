#pragma once
// A client context for the inventory forms from a real login at the real hub: hub address, login
// name and the operator's rights as the client keeps them after its start-up, and a record of
// every message box the forms show (answered with OK, or Yes for a question).
#include <QTreeWidgetItem>
#include <memory>
#include <string>
#include <vector>

#include "plugins/host/standalone_context.h"
#include "platform/vcl/messagebox.h"
#include "plugins/inventory/tests/inventory_hub.h"

namespace inventory_test {

struct Boxes {
  Boxes();
  ~Boxes();
  std::vector<std::string> texts;
  // The text of language text `id` was shown.
  bool shown(unsigned id) const;
  std::string last() const { return texts.empty() ? "" : texts.back(); }
  vcl::MessageBoxHook previous;
};

// Logs `login` in (with `listenPort` for pushes) and fills the context as the client does.
bool LogInContext(InventoryHub& hub, StandaloneContext& context, const std::string& login,
                  const std::string& password, int listenPort = 4000);

// A device of the hub's table in the client's map; its key.
std::string AddKnownDevice(InventoryHub& hub, StandaloneContext& context, const std::string& oui,
                           const std::string& serial, const std::string& name = "GW-1000");

}  // namespace inventory_test
