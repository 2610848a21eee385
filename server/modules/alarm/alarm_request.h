#pragma once
// The hub's request entry for module 4.

#include "platform/datavault/datavault.h"
#include "platform/wirelink/tcp.h"

extern "C" {
// Accepts every packet and answers none: the alert forms of the client send no requests.
void alarmRequestMain(wirelink_server* server, wirelink_conn* conn, DbPool* pool, const unsigned char* packet,
                      int length);
}
