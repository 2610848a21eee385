#pragma once
// The first operator of an installation: "admin" in the group "admin", with every right of the
// catalogue, created only while no operator exists.

#include <string>

#include "platform/datavault/datavault.h"

namespace admin {

enum class FirstOperator { Created, AlreadyThere, Failed };

// Creates "admin" with `password` (stored encoded by algorithm 0 with the installation's password
// key) and commits; nothing changes when any operator exists.
FirstOperator createFirstOperator(DbConnection* conn, const std::string& password);

}  // namespace admin
