#pragma once
// Building CWMP envelopes into a text that grows as needed, and the HTTP answers of the endpoint.
#include <string>

#include "platform/http/httpd.h"

// Appends one envelope holding the named message (cwmp_build_rpc_methods) with the cwmp:ID.
bool appendEnvelope(std::string& out, int cwmpVersion, const std::string& id, const char* name, const void* structure);
// Appends one envelope holding a SOAP Fault with the CWMP fault code and text.
bool appendFaultEnvelope(std::string& out, int cwmpVersion, const std::string& id, int code, const char* text);

// 200 "OK" with the envelopes as a text/xml body (an empty body for requests that want no response);
// 500 "Internal Server Error" when they hold a SOAP Fault, as the SOAP HTTP binding wants.
void sendEnvelopes(httpd_conn_t* conn, const std::string& body, bool fault = false);
// 204 "No Content"; the connection closes after it (the session is over).
void sendNoContent(httpd_conn_t* conn);
// An empty answer with the status; the connection closes after it.
void sendStatusAndClose(httpd_conn_t* conn, int code, const char* reason);
