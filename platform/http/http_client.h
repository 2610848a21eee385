#pragma once
// The TR-069 connection request: an HTTP GET to the CPE's connection-request URL.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sends the GET with the user name and password (Digest; over HTTPS also Basic, as the CPE's challenge asks;
// none when the user name is empty) and waits for the answer. 1 when the CPE answered with a 2xx status, 0
// otherwise (refused credentials, a Basic challenge over plain HTTP, any other status, no connection, time-out).
// Only URLs that toolbelt::readRequestUrl reads; redirects are not followed; HTTPS peers are verified against
// the system's authorities.
int http_empty_get(const char* url, const char* user, const char* password);
// The same, with why the CPE did not accept it: a short text (no credentials in it) into reason, cut to
// reasonSize - 1 bytes; empty when it accepted. reason may be null.
int http_empty_get_why(const char* url, const char* user, const char* password, char* reason, size_t reasonSize);
// The same, given up once keep_going(arg) returns 0 (libcurl asks it at least about once a second): a
// caller that is stopping does not wait out the time-outs. 0 when given up (the reason says so).
int http_empty_get_while(const char* url, const char* user, const char* password, int (*keep_going)(void*),
                         void* arg, char* reason, size_t reasonSize);

// Time-outs of connection requests in seconds (defaults 5 to connect, 10 in all); values of 0 or less keep the
// current ones.
void http_client_set_timeouts(int connect_seconds, int total_seconds);

#ifdef __cplusplus
}
#endif
