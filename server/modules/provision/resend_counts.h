#pragma once
// The CWMP endpoint counts the sends of queued work whose session was cut before the CPE's answer
// (t_rpc_sends, by the RPC's key: "cfg:<task>:<device>", "sw:", "bak:", "op:<rpc>:", "ping:<test>:",
// then ":<n>" for a second RPC of one work) and forgets a count once the work is answered. Work
// deleted meanwhile (its task or its device rows, the operator's RPC, the ping test, the device) is
// never answered: its counts go here.
#include "platform/datavault/datavault.h"

namespace provision {

// Removes the send counts of work that is no longer there: how many; -1 on failure.
int forgetSendCountsOfGoneWork(DbConnection* conn);

}  // namespace provision
