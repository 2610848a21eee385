#pragma once
// The endpoint's HTTP(S) listener: the informational page at "/", the CWMP session handler at the
// CWMP path, a not-found answer elsewhere, and how CPEs authenticate.
#include "platform/http/httpd.h"
#include "server/cpegate/cwmpsettings.h"

// 0 when serving; else the http layer's error (the listener is destroyed again). The settings are read
// until the listener stops.
herror_t start_http_listener(const CwmpSettings& settings);
void stop_http_listener();

// The CWMP session handler (session_handler.cpp) and the CWMP path's head gate before it (head_gate.cpp).
void cwmp_post_handler(httpd_conn_t* conn, hrequest_t* req);
void cwmp_head_gate(httpd_conn_t* conn, hrequest_t* req, httpd_head_verdict_t* verdict);
