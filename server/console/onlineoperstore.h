#pragma once
// The console's access to the logged-in operator sessions (t_onlineoperator): read all rows and
// delete one, over a connection of the console's own pool.
#include <vector>

#include "platform/datavault/datavault.h"
#include "server/hub/onlineoperdata.h"

namespace onlineoper {

// Appends the sessions that an administrator has not ended; true on success (also for none).
bool readAll(DbConnection* conn, std::vector<OnlineOperData>& rows);
// 1 when deleted, else the failure code of the table access.
int remove(DbConnection* conn, int id);

}  // namespace onlineoper
