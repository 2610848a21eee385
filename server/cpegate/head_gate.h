#pragma once
// The CWMP path's requests at their head, before any body byte is read (on the http layer's network
// threads: nothing here waits): the body's bound, the memory it may take, a challenge or a "later" at
// once (cwmp_head_gate, listener.h). The handler's answer to a body the head refused for its size is
// refused_body.h's.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/http/httpd.h"
#include "server/cpegate/body_envelopes.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/credential_gate.h"

class CwmpEndpoint;

// What the head gate reads of a request's head and its connection; the decisions below read nothing
// else (no clock, no socket), so that the policy's model drives them as a request meets them.
struct HeadFacts {
  bool session = false;      // a proven session holds it (the connection's, or the one its cookie names)
  bool uncheckedSession = false;  // that session's credentials were never checked: a stranger's bounds
  bool away = false;         // the database is away
  bool beyondShare = false;  // accepted beyond its address's share
  bool asked = false;        // CPEs are asked to prove a pair, and users are known to prove
  bool credentials = false;  // it brings an Authorization header
  bool askedScheme = false;  // of the scheme asked, its user name read
  int64_t length = -1;       // Content-Length; -1 chunked
};
// What a request proved, for the memory its body may take (httpd_head_verdict_t.proven): a pair for
// the device its first bytes name, or a device that proved there (a session's, or one remembered at
// the address).
inline constexpr int kProvenPair = 1;
inline constexpr int kProvenDevice = 2;
// The verdict at the head: `maxAnswerSize` ([CWMPD] MaxAnswerSize) and `scheme` (the one asked) as set.
void decide_head(const HeadFacts& facts, uint64_t maxAnswerSize, int scheme, httpd_head_verdict_t* verdict);
// The check of credentials of a body beyond one look, once its first bytes came (`first`, peekBody's of
// them): `check` checks them for the device key those bytes name (false: nothing could be checked, no
// users known lately), unless `unchecked` says that key is not to be checked at all (inventory_keys.h).
using LookCheck = std::function<bool(const std::string& deviceKey, PairCheck& pair)>;
using LookUnchecked = std::function<bool(const std::string& deviceKey)>;
HeadCheck check_on_look(const BodyPeek& first, const LookUnchecked& unchecked, const LookCheck& check);
// The verdict on the same request once so checked: what proved may bring an answer's size.
void verdict_on_look(const HeadCheck& head, uint64_t maxAnswerSize, httpd_head_verdict_t* verdict);
