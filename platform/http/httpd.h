#pragma once
// HTTP(S) server of a process: one server per process, set up, given its handlers, run, stopped and destroyed.
//
// Life of the server:
//   httpd_set_*()           settings, taken by the next httpd_init()/httpd_run()
//   httpd_init()            checks the settings and reads the TLS certificate file
//   httpd_register*()       handlers by path ("/x" exact, "/x/*" every path that begins with "/x/")
//   httpd_run()             serving starts on the library's threads
//   httpd_stop()            serving ends; open connections are closed
//   httpd_destroy()         handlers and settings are dropped (back to the defaults)
//
// Handlers run on a fixed pool of threads, one request at a time per connection, several connections at once.
// A handler reads the request body from the request's input stream (blocking until bytes arrive), and answers
// either with httpd_send_header() followed by body writes, or by writing a whole head made with httpd_make_header()
// and its body with http_output_stream_write(). Read the body before answering: body bytes not read when the answer
// starts streaming (a file, or more than 64 KiB) or when the handler returns are dropped. A handler that returns without sending a head leaves the request unanswered and the
// connection is closed. Small bodies are sent with their length; a large body streams through a bounded buffer, and
// http_output_stream_send_file() hands a file region to the kernel without reading it into memory.
//
// Errors are toolbelt error objects (herror_t): 0 means success; the receiver releases a handle with herror_release.

#include <stddef.h>
#include <stdint.h>

#include "platform/toolbelt/herror.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct httpd_conn httpd_conn_t;  // one TCP connection (and the request it is serving)
typedef struct hrequest hrequest_t;      // the request being served
typedef struct http_input_stream http_input_stream_t;
typedef struct http_output_stream http_output_stream_t;

typedef void (*httpd_service)(httpd_conn_t* conn, hrequest_t* req);
// Credentials callback of secure paths: 1 accept, 0 reject. Basic: the buffers hold the user name and password that
// the client sent. Digest: the user buffer holds the user name that the client sent and the password buffer is empty;
// the callback writes the expected user name and password into them (at most HTTPD_AUTH_USER_SIZE and
// HTTPD_AUTH_PASSWORD_SIZE bytes with the terminating zero) and the server checks the digest against them.
typedef int (*httpd_auth)(httpd_conn_t* conn, char* user, char* password);

#define HTTPD_AUTH_USER_SIZE 128
#define HTTPD_AUTH_PASSWORD_SIZE 128

// Authentication schemes demanded on secure paths.
#define HTTP_AUTH_BASIC 1
#define HTTP_AUTH_DIGEST 2
// Digest algorithm offered in the challenge.
#define HTTP_DIGEST_MD5 1
#define HTTP_DIGEST_SHA256 2

// Transfer modes of an output stream; mode 2 closes the connection after this response.
#define HTTP_TRANSFER_CONTENT_LENGTH 0
#define HTTP_TRANSFER_CHUNKED 1
#define HTTP_TRANSFER_CONNECTION_CLOSE 2

typedef enum {
  HTTP_REQUEST_POST = 0,
  HTTP_REQUEST_GET,
  HTTP_REQUEST_HEAD,
  HTTP_REQUEST_PUT,
  HTTP_REQUEST_DELETE,
  HTTP_REQUEST_OPTIONS,
  HTTP_REQUEST_TRACE,
  HTTP_REQUEST_CONNECT,
  HTTP_REQUEST_PATCH,
  HTTP_REQUEST_UNKNOWN
} hreq_method_t;

// Codes of the error objects.
#define HTTPD_ERROR_ARGUMENT 1101    // a null or malformed argument
#define HTTPD_ERROR_STATE 1102       // wrong moment: not initialised, already running, head already sent
#define HTTPD_ERROR_TLS 1103         // TLS requested but not possible (mode, certificate, key)
#define HTTPD_ERROR_LISTEN 1104      // the listener could not be opened
#define HTTPD_ERROR_CONNECTION 1105  // the connection was closed or the server stopped
#define HTTPD_ERROR_FILE 1106        // a file to send could not be opened or read

// ---- settings (defaults: IPv4, any address, port 80, 100 connections, 30 s, no TLS, Basic, MD5, 1 MiB,
//      16 handler threads, 10 s for a request head, 60 s for its body, no share of its own for one address, a whole
//      request admits a connection) ----

void httpd_set_ipv6_enable(void);
// Listen address; empty or null: any. With IPv6 on, "0.0.0.0", "" and "::" listen on both families and an IPv4
// address is taken as its IPv4-mapped IPv6 address.
void httpd_set_bind_addr(const char* address);
void httpd_set_port(uint16_t port);
// Connections served at once. At the limit a newcomer takes the place of the connection not admitted (below) that
// was accepted first, whatever its address; one whose request is being handled, one with bytes not yet read, one
// accepted less than 100 ms ago, one waiting (5 s at most, once) for its client's answer to its first 401 and one
// whose request body keeps coming (1 KiB/s on average at least) never gives way. When none may, a connection not
// admitted of the address holding the most places gives way, waiting for its answer or not, where that is more than
// an equal share of the limit among the addresses served and the newcomer's holds less; an admitted one never does. While none may, further ones are answered 503 with
// Retry-After at their first request and closed (where the program admits connections: served beyond the limit, see
// httpd_conn_beyond_share); beyond a room for those refusals they are closed unanswered. 0 or less: the default.
void httpd_set_max_connections(int count);
// Connections of one peer address served at once; further ones are answered like those over the limit. An IPv6
// peer counts by its /64 network, as one host commonly holds all of it. Negative: a quarter of the connection
// limit; 0 (the default): no bound of their own.
void httpd_set_max_connections_per_address(int count);
// With seconds above 0 the program admits connections itself (httpd_conn_admit) once they proved sound, say by
// credentials that passed: one whose request head has not arrived within that time of its accept is closed (a
// connection answered its first 401 has 5 s from that answer at least, for its retry's head). A body on its way
// follows the body's deadline alone, and a request being handled or waiting for a handler is never cut. 0 (the
// default): a connection's first whole request admits it. Connections not admitted give way to newcomers at the
// connection limit.
void httpd_set_admission_timeout(int seconds);
// Seconds a connection may stay idle (also while a request head or body is being received). 0 or less: the default.
void httpd_set_timeout(int seconds);
// Seconds a request's head may take to arrive whole (from the connection's start; on a kept-alive connection the
// idle time-out is added), and seconds its body may take after the head. A request past either is cut off by
// closing its connection, however steadily the bytes trickle. 0 or less: the default.
void httpd_set_request_deadlines(int head_seconds, int body_seconds);
// Threads that run handlers, a fixed number; requests beyond them wait without a thread each, those of admitted
// connections (httpd_set_admission_timeout) first, the others taking turns by their peer's address (an IPv6 peer by
// its /64), so that one address's crowd waits behind itself. A request with a body
// takes a thread once the body is whole (or, on paths not gated, once 256 KiB of it wait), so a slow sender holds none;
// a request whose client leaves before that is never handled. 0 or less: the default.
void httpd_set_handler_threads(int count);
// Threads that read and write the connections (at most 64). They only move bytes and hand requests to the handler
// threads; every one of them also waits on the listening socket, so more than the traffic needs only contend for
// it. 0 or less: one per core, 2 to 16.
void httpd_set_polling_threads(int count);
// TLS: mode 0 SSL_V2, 1 SSL_V3, 2 SSL_V23, 3 TLS_V1, 4 TLS_V1_1, 5 TLS_V1_2, 6 DTLS_V1. Every mode gives TLS 1.2 or
// 1.3; older protocols are never offered. The certificate file is PEM holding the certificate (chain) and its private
// key; the password decrypts an encrypted key (null or empty: none). reserved: 0. Once called, httpd_init/httpd_run
// fail rather than serve plain HTTP when TLS cannot be set up (no file, no key, bad mode). Result: 1 when the mode is
// known and a certificate file was named, else 0. Handshakes run on the polling threads: new TLS connections are
// taken at what the host can do, measured at httpd_run with the certificate and key (100 ms of whole handshakes,
// both sides in one thread: a second's worth times the polling threads, for half their time; 200 a second at
// least; bursts of twice as many), and again while the host is idle where the program asks it (ServePolicy,
// serve_policy.h), the best figure kept. The program's ServePolicy may change these figures. Half of that rate is kept for addresses where a connection was admitted by the
// program (httpd_conn_admit: it proved itself) within the last 3 days (131,072 such addresses remembered, the
// oldest forgotten first); strangers take the other half, at 50 a second from one address (bursts of 100; an IPv6
// /64), 200 from the /64s of one IPv6 /48 together (bursts of 400), a quarter of their burst kept for addresses
// with fewer than 6 handshakes in the last 5 minutes (and their /48 fewer than 24). Beyond, a connection is closed
// before its handshake, so that a flood of handshakes leaves established sessions their time, the proven fleet
// its part, and new clients theirs.
int httpd_set_ssl_context(int mode, const char* cert_file, const char* password, int reserved);
// Largest request body accepted (bytes); a longer one gets 413 before any of it is read. 0: no bound (streamed).
void httpd_set_max_body_size(uint64_t bytes);
// Memory that gated paths' requests (httpd_register_gated) may hold: their bodies while they arrive and
// until their handler returns, and what their handlers reserve for their work on them
// (httpd_reserve_work_memory): in all, and for one peer address (an IPv6 peer by its /64), its requests
// proven or not. A body takes the memory its buffers hold as its bytes come (chunks of 4 to 64 KiB, each
// freed once read; a length declared takes nothing); one that would pass either bound is answered 503
// with Retry-After and its connection closed. Parts of the bound in all (the program's ServePolicy,
// serve_policy.h; a quarter by default) are kept for requests whose gate found them proven at their head
// or on their body's first bytes (httpd_head_verdict_t.proven, .look), and of that for those it found
// proven as devices that proved at their address before (.proven 2).
// Freed memory of large requests goes back to the system within a second or so. 0: the default (256 MiB in all, a quarter of
// it for one address).
void httpd_set_body_memory(uint64_t total, uint64_t per_address);
// Digest algorithm offered to clients: HTTP_DIGEST_MD5 (default) or HTTP_DIGEST_SHA256.
void httpd_set_digest_algorithm(int algorithm);

herror_t httpd_init(void);

// Scheme demanded on secure paths: HTTP_AUTH_BASIC or HTTP_AUTH_DIGEST. Any other scheme, or none, gets 401 with the
// challenge of the demanded scheme; the credentials callback is only called for the demanded scheme.
void httpd_set_authorized_type(int type);
int httpd_get_authorized_type(void);

herror_t httpd_register(const char* path, httpd_service service);
// A path whose requests are first seen by a gate at their head, before any body byte is read. The gate runs
// on the thread that moves the connection's bytes, so it must not wait (no database, no file); it fills the
// verdict. A challenged request gets its 401 at once and its body is never read (a body still to come closes
// the connection after the 401); the handler is not called. The others are handed to the handler only once
// their body is whole, so a slow sender holds no handler thread. A body above the request's bound gets 413 at
// the head, or, where the gate asks for it, reaches the handler at once unread (http_input_stream_refused_size),
// the body passing by without being kept, so that the handler answers it. Bodies waiting whole count against the
// bound of body memory (httpd_set_body_memory): past it a request is answered 503 with Retry-After. A verdict given
// at the head is answered before a client that sent "Expect: 100-continue" is invited to send its body.
// A gate that asks for a look (look: a count of bytes) is called once more, on the same thread, when that many
// of the body's first bytes came (http_input_stream_look gives them): it may then raise or lower max_body
// and set proven; a body above the new bound reaches the handler unread (as hand_refused). A body that ends
// before is handed over whole without the second call.
typedef struct {
  int challenge;      // non-zero: answered 401 with the challenge of scheme (HTTP_AUTH_BASIC, HTTP_AUTH_DIGEST)
  int scheme;
  uint64_t max_body;  // the largest body of this request (bytes); 0: the server's (httpd_set_max_body_size)
  int hand_refused;   // non-zero: a body above max_body reaches the handler unread instead of a 413
  int busy;           // non-zero: answered 503 with Retry-After at once, the connection closed after it
  int retry_after;    // busy: the Retry-After seconds (0: the server's own)
  int proven;         // 1: the head proved whose it is, its body may take the memory kept for such; 2: and
                      // its device proved at its address before, it may take the part kept for those
  uint64_t look;      // non-zero: decide again once so many of the body's first bytes came
} httpd_head_verdict_t;
typedef void (*httpd_head_gate)(httpd_conn_t* conn, hrequest_t* req, httpd_head_verdict_t* verdict);
herror_t httpd_register_gated(const char* path, httpd_service service, httpd_head_gate gate);
herror_t httpd_register_secure(const char* path, httpd_service service, httpd_auth auth);
// Handler of every request that matches no registered path (name: e.g. "/error").
herror_t httpd_register_default(const char* name, httpd_service service);

// ---- authentication chosen by the handler ----
// For a handler (on a path registered with httpd_register) that decides per request whom to challenge and whose
// passwords to accept: it reads the user name the request names, checks the request's credentials against the
// passwords it holds for that name, and answers a request that did not pass with httpd_send_challenge.

#define HTTPD_AUTH_REFUSED (-1)  // no password matched, or no credentials of the scheme
#define HTTPD_AUTH_STALE (-2)    // a right Digest answer on an expired or forgotten nonce, or one of another run: challenge again, stale

// The scheme of the request's Authorization header (HTTP_AUTH_BASIC or HTTP_AUTH_DIGEST) with the user name it
// names written into user (zero-terminated); 0 when the request carries none, another scheme, credentials that
// cannot be read, or a name that does not fit the buffer whole.
int hrequest_get_credentials_user(hrequest_t* req, char* user, size_t size);
// Checks the request's credentials of the scheme for the user name against count passwords: the index of the first
// that matches, HTTPD_AUTH_REFUSED or HTTPD_AUTH_STALE. Digest: the server's realm and algorithm; the nonce must be
// one this process issued (a right answer on another is stale) and its count (nc) must rise, so a captured request
// cannot be replayed.
int hrequest_check_credentials(hrequest_t* req, int scheme, const char* user, const char* const* passwords,
                               int count);
// Answers 401 with the scheme's challenge (Digest: a fresh nonce, stale=true when asked). The connection stays open
// for the client's retry; read the request body first.
herror_t httpd_send_challenge(httpd_conn_t* conn, int scheme, int stale);

herror_t httpd_run(void);
void httpd_stop(void);
void httpd_destroy(void);
// Is the server serving?
int httpd_is_running(void);

// ---- the request ----

hreq_method_t hrequest_get_method(hrequest_t* req);
// The method as sent ("POST").
const char* hrequest_get_method_name(hrequest_t* req);
// The path, percent-decoded, without the query; begins with "/", at most 1023 characters (longer ones get 414).
const char* hrequest_get_path(hrequest_t* req);
// A request header by name (case-insensitive); null when absent.
const char* hrequest_get_header(hrequest_t* req, const char* name);
int hrequest_get_header_count(hrequest_t* req);
const char* hrequest_get_header_name(hrequest_t* req, int index);
const char* hrequest_get_header_value(hrequest_t* req, int index);
http_input_stream_t* hrequest_get_input_stream(hrequest_t* req);

// ---- the body of the request ----

// Content-Length of the body; -1 when the body is sent chunked (length unknown).
int64_t http_input_stream_content_length(http_input_stream_t* in);
// Non-zero when the connection ended before the whole body arrived, the body passed the size bound, or the server
// stopped.
int http_input_stream_has_error(http_input_stream_t* in);
// Waits until body bytes can be read (1) or the body has ended or failed (0).
int http_input_stream_is_ready(http_input_stream_t* in);
// Of a gated path's request whose body was refused for its size (none of it read): the size it declared (-1
// when chunked); 0 otherwise.
int64_t http_input_stream_refused_size(http_input_stream_t* in);
// Body bytes received and not read yet (of a gated path's request, once its handler runs: the whole body).
uint64_t http_input_stream_waiting(http_input_stream_t* in);
// Within a gate's second call (httpd_head_verdict_t.look): the body's first bytes (at least the look asked
// for) and their count in size; null elsewhere.
const char* http_input_stream_look(http_input_stream_t* in, size_t* size);
// Reads up to size bytes, waiting for at least one: the count, 0 at the end of the body, negative on error.
int http_input_stream_read(http_input_stream_t* in, void* dest, int size);

// ---- the connection ----

// Per-connection user pointer: kept across the requests of one keep-alive connection. release (may be null) is
// called with it once, when the connection closes. Setting a new pointer does not release the previous one.
void* httpd_get_user_data(httpd_conn_t* conn);
void httpd_set_user_data(httpd_conn_t* conn, void* data, void (*release)(void* data));
// A number that identifies the connection among those of this process.
unsigned long httpd_get_conn_id(httpd_conn_t* conn);
// Peer address as text ("192.0.2.7", "2001:db8::1"); 1 when written, 0 otherwise.
int httpd_get_peer_address(httpd_conn_t* conn, char* buffer, size_t size);
http_output_stream_t* httpd_get_output_stream(httpd_conn_t* conn);
// From a handler: the connection proved sound (see httpd_set_admission_timeout). From then on it never gives way to
// a newcomer and keeps the idle time-out and deadlines of every connection.
void httpd_conn_admit(httpd_conn_t* conn);
// Non-zero while the connection holds no place: accepted beyond its address's share (or the connection limit) where
// the program admits connections. Such a connection is answered one request at a time, each answer closing it, until
// the program admits it; then it takes the place of a connection not admitted of its own address (one whose wait for
// a challenge's answer ran out first), or at the limit of any address as a newcomer would, and is served as any
// other. A gate challenges its requests without credentials at their head: a CPE behind an address that a crowd fills
// proves itself on the next connection.
int httpd_conn_beyond_share(httpd_conn_t* conn);
// From a handler: the request being served takes `bytes` more of the request memory (httpd_set_body_memory)
// for its work on its body, such as a parse that costs several times the body's size, given back when the
// handler returns. Work beyond its address's share is taken where the address holds nothing else, and never
// beyond what the bound in all leaves the request alone. Waits for room (5 s by default) where no more than
// a part of the handler threads wait already (ServePolicy, serve_policy.h): 1 when taken, 0 when not (the
// handler answers 503 with Retry-After rather than do the work).
int httpd_reserve_work_memory(httpd_conn_t* conn, uint64_t bytes);
// Non-zero once the client of the request being served has gone (closed its connection) or the server stops: a
// handler checks it between its steps and stops, since nobody will read its answer.
int httpd_client_gone(httpd_conn_t* conn);

// ---- the answer ----

// Response headers for httpd_send_header / httpd_make_header. set replaces a header of the same name, add appends.
// Names and values holding CR or LF are refused (0); 1 when stored.
int httpd_set_header(httpd_conn_t* conn, const char* name, const char* value);
int httpd_add_header(httpd_conn_t* conn, const char* name, const char* value);
// Writes the status line and the headers set so far, ended by an empty line, into buffer (zero-terminated);
// *length: in the buffer's size, out the head's length. The head still has to be written to the output stream.
herror_t httpd_make_header(httpd_conn_t* conn, int code, const char* reason, char* buffer, size_t* length);
// Sends the status line and the headers set so far; body writes follow. The standard reason phrase of the code is
// sent whatever reason is given.
herror_t httpd_send_header(httpd_conn_t* conn, int code, const char* reason);
// A whole 404 answer whose body is the text (text/plain).
herror_t httpd_send_not_found(httpd_conn_t* conn, const char* text);

// Raw bytes: before a head was sent they must begin with a head made by httpd_make_header; after it they are body.
herror_t http_output_stream_write(http_output_stream_t* out, const void* data, size_t size);
herror_t http_output_stream_write_string(http_output_stream_t* out, const char* text);
// The body is length bytes of the file from offset (length -1: to the end of the file), sent by the kernel straight
// from the file. Only after httpd_send_header and before any body write; nothing can be written after it.
herror_t http_output_stream_send_file(http_output_stream_t* out, const char* path, uint64_t offset, int64_t length);
// Mode 2 (HTTP_TRANSFER_CONNECTION_CLOSE): the connection closes after this response. Set it before the body passes
// 64 KiB (it is fixed when the body starts streaming) or before http_output_stream_send_file.
void http_output_stream_set_transfer_mode(http_output_stream_t* out, int mode);
int http_output_stream_get_transfer_mode(http_output_stream_t* out);

#ifdef __cplusplus
}
#endif
