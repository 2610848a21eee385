#pragma once
// The telemetry module's request entry: the hub calls it for every packet of module 5.

#include "platform/datavault/datavault.h"
#include "platform/wirelink/tcp.h"

// Group 1 only: commands 1 to 9 and 16 (monitor items and item objects), 17 to 19 (samples). Any
// other group or command is ignored without reply or log entry. Runs the handler to its end,
// including its reply, on the calling thread.
extern "C" void telemetryRequestMain(wirelink_server* server, wirelink_conn* conn, DbPool* pool,
                                     const unsigned char* packet, int length);
