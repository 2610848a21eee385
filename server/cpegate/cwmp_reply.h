#pragma once
// Building CWMP envelopes into a text that grows as needed, and the HTTP answers of the endpoint.
#include <string>

#include "platform/http/httpd.h"

// Every cwmpVersion below is the session version (CWMP_SESSION_VERSION): the envelopes go in its
// namespace.
// `id` is the cwmp:ID of the CPE's envelope, carried back as TR-069 has it; null where its envelope
// carried none (nor is one made up for it).
// Appends one envelope holding the named message (cwmp_build_rpc_methods) with the cwmp:ID; an
// InformResponse also with UseCWMPVersion when the session chose a version.
bool appendEnvelope(std::string& out, int cwmpVersion, const std::string* id, const char* name, const void* structure);
// Appends one envelope holding a SOAP Fault with the CWMP fault code and text.
bool appendFaultEnvelope(std::string& out, int cwmpVersion, const std::string* id, int code, const char* text);

// Appends one envelope holding the SOAP MustUnderstand Fault for the named header entry.
bool appendMustUnderstandFault(std::string& out, int cwmpVersion, const std::string* id, const std::string& entry);

// 200 "OK" with the envelopes as a text/xml body (an empty body for requests that want no response).
// SOAP Faults go in 200 too: CPE agents end the session on any other status than 200 and 204.
void sendEnvelopes(httpd_conn_t* conn, const std::string& body);
// 204 "No Content"; the connection closes after it (the session is over).
void sendNoContent(httpd_conn_t* conn);
// An empty answer with the status; the connection closes after it.
void sendStatusAndClose(httpd_conn_t* conn, int code, const char* reason);
