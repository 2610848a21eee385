#pragma once
// TCP transport of the module packets.
//
// A packet is an 8-byte header and a body; header bytes 6 (high) and 7 (low) hold the packet's total
// length, header included. Packets are at most WIRELINK_MAX_PACKET bytes; a length under 8 or over the
// maximum breaks the stream: the server closes such a connection, the client call fails.
//
// Results: 0 success, otherwise one of the WIRELINK_E_* codes; `*err` (when given) receives the system
// error number of the failure (0 when there is none). wirelink_get_last_error turns both into a text.

#ifdef __cplusplus
extern "C" {
#endif

#define WIRELINK_HEADER_SIZE 8
#define WIRELINK_MAX_PACKET 4096

#define WIRELINK_AF_INET 1
#define WIRELINK_AF_INET6 2

enum {
  WIRELINK_OK = 0,
  WIRELINK_E_PARAM = 1,     // bad argument (family, address, port, limit, handle)
  WIRELINK_E_SOCKET = 2,    // the socket cannot be created
  WIRELINK_E_BIND = 3,      // the address cannot be bound (port in use, no such address)
  WIRELINK_E_LISTEN = 4,
  WIRELINK_E_RUNNING = 5,   // the server already listens
  WIRELINK_E_RESOLVE = 6,   // the host cannot be resolved
  WIRELINK_E_CONNECT = 7,   // the connection was refused or timed out
  WIRELINK_E_SEND = 8,
  WIRELINK_E_RECV = 9,
  WIRELINK_E_TIMEOUT = 10,
  WIRELINK_E_CLOSED = 11,   // the peer closed the connection
  WIRELINK_E_FRAME = 12,    // a packet length under 8 or over the maximum
  WIRELINK_E_TOO_BIG = 13,  // the packet does not fit the caller's buffer
  WIRELINK_E_THREAD = 14,   // the listener thread cannot be started
};

// Sockets need no start-up on this platform; kept for the callers' start and exit sequence.
int wirelink_winsock_startup(void);
int wirelink_winsock_cleanup(void);

// The text of a result and its system error number, written into `buf` (256 bytes are enough);
// returns `buf`.
char* wirelink_get_last_error(int result, int err, char* buf);

// ---------------------------------------------------------------------------------------------------
// Server side.

typedef struct wirelink_server wirelink_server;
typedef struct wirelink_conn wirelink_conn;

// The connection record handed to the dispatch callback. Valid for the length of the callback.
struct wirelink_conn {
  int handle;                  // the connection's handle, for wirelink_tcp_recv_server_data
  char peer_addr[64];          // the peer's address as text (dotted IPv4; IPv6 text for an IPv6 peer)
  int peer_port;
  // What the server's owner keeps for the connection between its packets: the session credential
  // that opened it (empty when a connection opens). Never logged.
  unsigned char session[64];
  int session_length;
  // Sends one whole packet on the connection; `flags` and `reserved` are unused (pass 0). Returns 0 when
  // every byte went out, else a WIRELINK_E_* code. A send that does not progress within the server's
  // send time-out fails.
  int (*send)(wirelink_conn* conn, const void* buf, int len, int flags, int reserved);
  void* impl;                  // the transport's own
};

// The server object. `stop` turns non-zero when the server is being closed: handlers that wait for
// further packets of their request look at it and give up.
struct wirelink_server {
  volatile int stop;
  void* impl;                  // the transport's own
  void* user;                  // free for the owner of the server
};

// Called once per received packet on a worker of the server's pool; connections are served at the same
// time on different workers, the packets of one connection one after the other. `packet` holds `length`
// bytes, header first, and stays valid until the callback returns.
typedef void (*wirelink_dispatch_cb)(wirelink_server* server, wirelink_conn* conn, const unsigned char* packet,
                                     int length);

// Decides on a new connection before anything is read from it: non-zero admits it, 0 closes it at once
// (the dispatch callback never sees it). Runs on the thread that watches the listener; must not block.
typedef int (*wirelink_accept_cb)(wirelink_server* server, const char* peer_addr, int peer_port);

// Several servers may exist in one process.
wirelink_server* wirelink_server_create(wirelink_dispatch_cb dispatch, void* user);
// Opens the listener: family 1 IPv4 / 2 IPv6, address text ("0.0.0.0" and "" mean every address, also for
// IPv6), port, the most connections served at once. At that number a further connection takes the place
// of the waiting connection, not admitted (below), that was accepted first, whatever its address; one
// with a request on a worker or queued for one, an admitted one, one with bytes not yet read, one accepted
// less than 100 ms ago and one of a kept address (wirelink_server_keep_places) never gives way. While
// none may give way, newcomers wait in the listen backlog until a place frees.
// One thread watches the listener and the waiting connections; callbacks run on a pool of workers that
// grows with the work up to its bound (wirelink_server_set_max_workers) and shrinks when idle.
// Returns 0 when listening, else a WIRELINK_E_* code with the system error in `*err`. A server that failed
// to open can be opened again (another port, for instance).
int wirelink_server_open(wirelink_server* server, int family, const char* address, int port, int max_connections,
                         int* err);
// Stops listening, ends every connection and returns when no callback of this server runs any more.
// The server can then be opened again. Must not be called from one of its own callbacks.
void wirelink_server_close(wirelink_server* server);
// Closes when open and frees the server.
void wirelink_server_destroy(wirelink_server* server);
// A connection on which no packet arrives for this long (no callback running) is closed; default 120000.
void wirelink_server_set_idle_timeout(wirelink_server* server, int ms);
// The most connections served at once for one peer address (0: only the server's limit); default 0.
// An IPv6 peer counts by its /64 network (toolbelt::countedAddress), as one host commonly holds all of it.
// A further connection from that address is accepted and closed at once.
void wirelink_server_set_max_per_address(wirelink_server* server, int connections);
// With `ms` above 0 the owner admits connections (wirelink_conn_admit) once they proved sound, say by a
// valid credential: one not admitted within `ms` of its accept is closed when it next waits for a packet,
// and gives way to newcomers at the connection limit. 0 (the default): a connection's first whole packet
// admits it.
void wirelink_server_set_admission_timeout(wirelink_server* server, int ms);
// Keeps `places` of the connections for each of the `count` addresses (texts as peer_addr gives them; an
// IPv6 one counts by its /64 network), in place of any kept before: a newcomer from elsewhere never takes
// the last of those places while they are free, and no connection of a kept address gives way to a
// newcomer. `count` 0 keeps none.
void wirelink_server_keep_places(wirelink_server* server, const char* const* addresses, int count, int places);
// The most callbacks running at once (workers); 0: the smaller of the connection limit and 64.
void wirelink_server_set_max_workers(wirelink_server* server, int workers);
// The workers running now (idle ones included).
int wirelink_server_workers(wirelink_server* server);
// From a callback: the connection proved sound (see wirelink_server_set_admission_timeout).
void wirelink_conn_admit(wirelink_conn* conn);
// From a callback: the connection is closed when the callback returns; nothing more is read from it.
void wirelink_conn_end(wirelink_conn* conn);
// The same, ending the connection with a reset: the peer learns that what it sent was not taken, even
// when every byte of it was read.
void wirelink_conn_abort(wirelink_conn* conn);
// Default wait of wirelink_tcp_recv_server_data; default 30000. Whatever the wait asked, it never runs
// past the idle time-out, nor, for a connection not admitted yet, past its admission time.
void wirelink_server_set_recv_timeout(wirelink_server* server, int ms);
// Longest time a send may make no progress; default 30000.
void wirelink_server_set_send_timeout(wirelink_server* server, int ms);
// Sets (or with null removes) the filter of new connections; every connection is admitted without one.
void wirelink_server_set_accept_filter(wirelink_server* server, wirelink_accept_cb filter);
// The port the server listens on (useful after opening port 0), 0 when closed.
int wirelink_server_port(wirelink_server* server);

// The stop flag, read safely from any thread.
int wirelink_server_stopping(wirelink_server* server);

// Reads the next packet of the connection `handle` into `buf` (at least WIRELINK_MAX_PACKET bytes) and
// returns its length, header included; 0 on failure: time-out, a closed or broken connection, the server
// being closed, or a call from any thread but the one running this connection's callback. Such packets
// never reach the dispatch callback. `timeout_ms` 0 takes the server's receive time-out.
int wirelink_tcp_recv_server_data(wirelink_server* server, int handle, unsigned char* buf, int timeout_ms);

// The process's default server (the hub's listener, the client's push listener): the classic calls without
// a server argument work on it.
void wirelink_tcp_server_dispatch_fn(wirelink_dispatch_cb dispatch);
int wirelink_tcp_server_open(int family, const char* address, int port, int max_connections, int* err);
void wirelink_tcp_server_close(void);
wirelink_server* wirelink_tcp_default_server(void);

// ---------------------------------------------------------------------------------------------------
// Client side: one connection per request.

typedef struct wirelink_client wirelink_client;

// Connects within 5000 ms and gives sends 30000 ms to progress. `sock` (may be null) receives the socket
// number. Null on failure, with the system error number in `*err` (ETIMEDOUT for a connect that timed out,
// EINVAL for a bad argument, EHOSTUNREACH for a host that cannot be resolved).
wirelink_client* wirelink_tcp_client_open(int family, const char* host, int port, int* sock, int* err);
// The same with the connect time-out and the send time-out (0: no limit) chosen by the caller.
wirelink_client* wirelink_tcp_client_open_ex(int family, const char* host, int port, int connect_timeout_ms,
                                             int send_timeout_ms, int* sock, int* err);
// The same, given up within 100 ms once keep_going(arg) returns 0 (err ECANCELED): a caller that is
// stopping waits for no connect. The name is still resolved first.
wirelink_client* wirelink_tcp_client_open_while(int family, const char* host, int port, int connect_timeout_ms,
                                                int send_timeout_ms, int (*keep_going)(void*), void* arg, int* sock,
                                                int* err);
// Sends the whole packet; 0 when every byte went out.
int wirelink_tcp_client_send(wirelink_client* client, const void* buf, int len, int* err);
// The same within `timeout_ms` in all (WIRELINK_E_TIMEOUT when the peer took too little meanwhile).
int wirelink_tcp_client_send_within(wirelink_client* client, const void* buf, int len, int timeout_ms, int* err);
// Receives exactly one whole packet: `*len` gives the buffer's size and receives the packet's length.
// 0 when a packet arrived within `timeout_ms` (0 or less: wait without limit). A time-out keeps what
// arrived of the next packet for a later call. A packet longer than the buffer fails with
// WIRELINK_E_TOO_BIG, as does a packet length under 8 or over the maximum with WIRELINK_E_FRAME: the
// stream is then out of step and every later send and receive on the handle fails; close it.
int wirelink_tcp_client_recv(wirelink_client* client, void* buf, int* len, int timeout_ms, int* err);
// Ends the sending half and waits up to `timeout_ms` for the peer to end the connection in order, which
// a reader does once it took every byte: 0 when it did; WIRELINK_E_RECV with the system error (ECONNRESET)
// when the peer dropped the connection, which it does when it closes with bytes unread;
// WIRELINK_E_TIMEOUT when it did neither in time. Whatever the peer sends meanwhile is dropped.
int wirelink_tcp_client_finish(wirelink_client* client, int timeout_ms, int* err);
// The same for a push whose every byte must reach the reader: waits as long as the peer keeps taking
// bytes, giving up (WIRELINK_E_TIMEOUT) once `idle_ms` pass in which it took none or, with every byte
// taken, did not end the connection, and within 100 ms once keep_going(arg) (may be null) returns 0
// (err ECANCELED). 0 only for an end in order after the peer took every byte.
int wirelink_tcp_client_finish_read(wirelink_client* client, int idle_ms, int (*keep_going)(void*), void* arg,
                                    int* err);
void wirelink_tcp_client_close(wirelink_client* client);

#ifdef __cplusplus
}
#endif
