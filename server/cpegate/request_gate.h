#pragma once
// The request gate: which session a CPE's POST belongs to, and whether it may be heard. A request
// on a new connection continues the session its cookie names; a request of a session must bring
// the credentials that proved it (or none); without a session only an Inform is heard while CPE
// authentication is asked: anything else is challenged, and so is an Inform without credentials,
// before its body is decoded or parsed (credential_gate.h, which checks the credentials an unproven
// Inform brings before the parse too). The credential checks and refusals themselves are cpe_auth.h's
// and refusals.h's.
#include <memory>
#include <mutex>
#include <string>

#include "platform/http/httpd.h"
#include "server/cpegate/session.h"

class CwmpEndpoint;

// What a request that passed the gate works with.
struct GatePass {
  std::shared_ptr<HostData> session;  // the session it belongs to (kept alive meanwhile); null without one
  std::unique_lock<std::mutex> busy;  // the session's requests one at a time
  const CpeProof* verified = nullptr;  // the pair this request's credentials passed for: the session's, or
                                       // the credential gate's (gateProof)
  CpeProof gateProof;
  bool unchecked = false;  // its credentials were not checked (the gate's word, or its session's)
};

// False when the gate answered the request itself (with a challenge, or 503 while the database is away).
// `unread`: the body was handed over unread (credential_gate.h's gate_unread_request).
bool passRequestGate(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, const std::string& body, GatePass& pass,
                     bool unread = false);

// Once the request is answered, the cookie of the session it worked on holds from now: for the idle time
// while the CPE is to ask next, to the cookie's end while the ACS waits for the CPE's answer to an RPC.
// Only a session this request holds (its busy lock taken) is looked at; a session an Inform began here
// got its time with its cookie.
struct CookieTime {
  CwmpEndpoint& ep;
  httpd_conn_t* conn;
  const GatePass& pass;
  ~CookieTime();
};
