#pragma once
// Request entry of the inventory module: the hub hands it every packet whose module byte is 2.

#include "platform/datavault/datavault.h"
#include "platform/wirelink/tcp.h"

extern "C" {
// Routes the packet by its group (byte 2) and command (byte 3) to its handler, which answers on
// `conn` itself. Packets of a group or command the module does not know are ignored silently.
void inventoryRequestMain(wirelink_server* server, wirelink_conn* conn, DbPool* pool, const unsigned char* packet,
                          int length);
}
