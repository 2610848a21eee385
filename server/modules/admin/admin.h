#pragma once
// The administration module: the hub's request entry for module 1 and its settings.

#include <string>

#include "platform/datavault/datavault.h"
#include "platform/wirelink/tcp.h"

extern "C" {
// Answers every message of module 1 (groups 1 to 8) on the packet's connection. Packets of other
// groups or commands are ignored.
void adminRequestMain(wirelink_server* server, wirelink_conn* conn, DbPool* pool, const unsigned char* packet,
                      int length);
}

namespace admin {

// The folder of systemParam.ini and server.ini: "../conf" (beside the hub's bin/) unless set.
void setConfFolder(const std::string& folder);
std::string confFolder();

}  // namespace admin
