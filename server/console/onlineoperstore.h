#pragma once
// The console's access to the logged-in operator sessions (t_onlineoperator): read all rows and
// end one, over a connection of the console's own pool.
#include <vector>

#include "platform/datavault/datavault.h"
#include "server/hub/onlineoperdata.h"

namespace onlineoper {

// Appends the sessions that an administrator has not ended; true on success (also for none).
bool readAll(DbConnection* conn, std::vector<OnlineOperData>& rows);
// Ends the session (kick-out): 1 when done, else the failure code of the table access. Its client
// is told at its next keep-alive and goes back to its login form.
int remove(DbConnection* conn, int id);

}  // namespace onlineoper
