#pragma once
// A body the head gate refused for its size (head_gate.h decides; the request's handler answers here).
#include <cstdint>

#include "platform/http/httpd.h"

class CwmpEndpoint;

// The answer to a body the http layer refused for its size (`size` as declared, -1 chunked), none of it
// read: a proven session's answer ends its RPC failed and the session goes on; without a session its
// credentials are answered as the gate answers them, else 413.
void answer_refused_body(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, int64_t size);
// The log's line of a request without a session refused for its size (one a while).
void note_too_large(httpd_conn_t* conn, hrequest_t* req, int64_t size, uint64_t bound);
