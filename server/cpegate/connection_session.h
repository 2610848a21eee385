#pragma once
// What an HTTP connection of a CPE holds between its requests: the CWMP session (shared with the
// session store, which keeps it for a CPE that comes back on another connection) and whether the
// connection was challenged. Whoever replaces or drops the session goes through these functions, so
// that a challenge left unanswered is traced when the connection closes.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/httpd.h"
#include "server/cpegate/session.h"

class SessionStore;

// What the head gate found of the credentials of a request whose body is beyond one look, once its
// first bytes came, for that request's handler: the refusal book counted the check once, there.
struct HeadCheck {
  bool checked = false;   // else not checked there: `withheld`, or the users not known lately
  bool withheld = false;  // the book withheld the check, for `retryAfterMs`
  CpeCheck check = CpeCheck::Missing;
  bool held = false;  // a failure under its address's hold: answered as the withheld are
  bool unchecked = false;  // not to be checked at all (inventory_keys.h): read as a stranger's, counted nowhere
  int64_t retryAfterMs = 0;
  std::string deviceKey;  // the key the body's first bytes name (empty: none there)
  bool provedThere = false;  // that key proved the user's pair at the address before (remembered there)
  CpeProof proof;         // Proven: the pair (its device not stored yet)
};

struct ConnectionSession {
  std::shared_ptr<HostData> session;
  const void* headRequest = nullptr;  // the request `head` is of
  HeadCheck head;
  bool challenged = false;    // a 401 went out on this connection and no pair was proved since
  std::string challengedKey;  // the device key of the Inform challenged
  std::string peer;
};

// A new session; one given up before its end (its CPE left and did not come back with the cookie, or
// the endpoint stops) says so when its last holder lets it go.
std::shared_ptr<HostData> newSession();
// The session the connection holds; null when none.
HostData* sessionOf(httpd_conn_t* conn);
// The same, shared: kept alive while a request works on it.
std::shared_ptr<HostData> sharedSessionOf(httpd_conn_t* conn);
// The connection holds the session from now on (what it held before is let go, its challenge with it).
void holdSession(httpd_conn_t* conn, std::shared_ptr<HostData> session);
// The connection holds nothing more; the session store forgets the session too.
void dropSession(httpd_conn_t* conn, SessionStore& sessions);

// A connection whose session stands (its pair proved, or none asked) never gives way to a crowd of
// connections that proved nothing: admitted before its answer goes, or at the latest once its request
// was answered.
void admitWhenProven(httpd_conn_t* conn);
struct AdmitWhenProven {
  httpd_conn_t* conn;
  ~AdmitWhenProven() { admitWhenProven(conn); }
};

// True when a 401 went out on the connection and no pair was proved since.
bool challengedBefore(httpd_conn_t* conn);
// The peer's address as text.
std::string peerOf(httpd_conn_t* conn);
// A 401 with the scheme's challenge; the connection stays open for the CPE's retry.
void challenge(httpd_conn_t* conn, int scheme, bool stale);
// The connection was challenged (by the http layer at the request's head).
void noteChallenged(httpd_conn_t* conn);
// The device key of an Inform challenged for want of credentials, for the trace of a challenge left
// unanswered; empty after one that brought credentials (its refusal is on record already).
void noteChallengedInform(httpd_conn_t* conn, const std::string& deviceKey);
std::string challengedKeyOf(httpd_conn_t* conn);
// The head gate checked the request's credentials; the check's handler takes it once (false when the
// head checked nothing of this very request).
void noteHeadCheck(httpd_conn_t* conn, const hrequest_t* req, HeadCheck check);
bool takeHeadCheck(httpd_conn_t* conn, const hrequest_t* req, HeadCheck& check);
