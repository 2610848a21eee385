#pragma once
// The CWMP path's requests at their head, before any body byte is read (on the http layer's network
// threads: nothing here waits): the body's bound, the memory it may take, a challenge or a "later" at
// once (cwmp_head_gate, listener.h); and the handler's answer to a body the head refused for its size.
#include <cstdint>

#include "platform/http/httpd.h"

class CwmpEndpoint;

// A body the http layer refused for its size (`size` as declared, -1 chunked), none of it read,
// answered by the request's handler.
void answer_refused_body(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, int64_t size);
