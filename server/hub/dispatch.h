#pragma once
// The hub's packet dispatch: every packet goes to the request entry of the module named in its
// header byte 1, with the hub's database pool.
#include "platform/datavault/datavault.h"
#include "platform/wirelink/tcp.h"

// The pool handed to the modules. Published before the listener opens and withdrawn only after it
// has closed, so a running hub never hands a module a null pool.
void setHubPool(DbPool* pool);
DbPool* hubPool();

// The transport's callback: byte 1 (module) 1 to 5 calls adminRequestMain, inventoryRequestMain,
// provisionRequestMain, alarmRequestMain or telemetryRequestMain; any other value, and a packet of
// fewer than two bytes, is dropped without reply.
void hubDispatch(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet, int length);
