#pragma once
// The module's routing table: (group, command) to handler. Groups: 1 configuration templates,
// 2 deploy tasks, 3 configuration deploy tasks, 4 backup tasks, 5 software library, 6 software
// deploy tasks. A message gets its row in dispatch.cpp and its access rule in the modules' table.

#include "server/modules/provision/request.h"

namespace provision {

// The handler of a group and command; null for a pair the module does not know.
Handler findHandler(int group, int command);

}  // namespace provision
