#pragma once
// What goes out when a CPE's request asked nothing of the ACS (an empty POST, or only answers): the
// next queued RPC, or the end of the session.
#include "platform/http/httpd.h"
#include "server/cpegate/session.h"

class CwmpEndpoint;

// Sends the next queued RPC that can be encoded; one that cannot is recorded as failed with the
// reason. Ends the session when the list is done (204; the session's rows written, its end logged).
void sendNextOrEnd(CwmpEndpoint& ep, httpd_conn_t* conn, HostData* session);
// Ends the session now (204; its rows written, its end logged); an RPC awaited stays sent unanswered.
void endSession(CwmpEndpoint& ep, httpd_conn_t* conn, HostData* session);
