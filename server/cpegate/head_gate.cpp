// The CWMP path's requests at their head, before any body byte is read. A proven session's request
// may carry a CPE's answer of a whole data model, and so may a request whose credentials prove a pair
// for the device its body's first bytes name; any other keeps the small bound, and its body takes
// memory only of the part that requests proving nothing may take. One without a session and without
// credentials, where every CPE must prove a pair, is challenged at once unless its body is small enough
// to be read in one look (the request gate then names the device it would be): a slow or heavy body of
// a stranger takes neither a handler thread nor memory, and is not invited (Expect: 100-continue)
// before its 401. One with credentials of the scheme beyond one look is checked once its first bytes
// came, for the device key they name, so that its check counts as a small body's does; credentials that
// prove nothing make a stranger's request, the rest of its body passing unread while the credential
// gate answers it (and credentials of another scheme are challenged at once, as none are).
#include "server/cpegate/head_gate.h"

#include <string>
#include <string_view>
#include <utility>

#include "platform/toolbelt/steadyclock.h"

#include "server/cpegate/body_envelopes.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/cpe_auth.h"
#include "server/cpegate/credential_gate.h"
#include "server/cpegate/cwmp_reply.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/inventory_keys.h"
#include "server/cpegate/listener.h"
#include "server/cpegate/method_table.h"
#include "server/cpegate/refusals.h"
#include "server/cpegate/refused_body.h"
#include "server/cpegate/request_gate.h"
#include "server/cpegate/session_store.h"
#include "server/cpegate/session_work.h"
#include "server/cpegate/users_poll.h"

namespace {

// The credentials checked against the users the last read found (the poll keeps them known), for the
// device key the body's first bytes name, within the refusal book's bounds but never waiting for it.
// The check, counted once here, goes to the request's handler.
void checkAtHead(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, std::string_view first,
                 httpd_head_verdict_t* verdict) {
  const CwmpSettings& s = ep.settings();
  char sent[HTTPD_AUTH_USER_SIZE] = "";
  hrequest_get_credentials_user(req, sent, sizeof sent);
  HeadCheck head = check_on_look(peekBody(first, hrequest_get_header(req, "Content-Type")),
                                 [](const std::string& deviceKey) { return cpegate::inventoryKeys().unchecked(deviceKey); },
                                 [&](const std::string& deviceKey, PairCheck& pair) {
                                   const CpeUsers users = ep.rememberedUsers().known(toolbelt::steadyMs(), kUsersKnownMs);
                                   if (!users) return false;
                                   pair = check_pair(s, req, peerOf(conn), deviceKey, sent, *users, 0);
                                   return true;
                                 });
  verdict_on_look(head, s.maxAnswerSize, verdict);
  noteHeadCheck(conn, req, std::move(head));
}

void decideHead(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, httpd_head_verdict_t* verdict) {
  const CwmpSettings& s = ep.settings();
  HeadCheck earlier;
  takeHeadCheck(conn, nullptr, earlier);  // a check of an earlier request is no longer anyone's
  HeadFacts facts;
  const HostData* held = sessionOf(conn);
  std::shared_ptr<HostData> kept;
  if (!held) {
    const std::string token = sessionTokenOf(hrequest_get_header(req, "Cookie"));
    if (!token.empty()) kept = ep.sessions().find(token, peerOf(conn));
    held = kept.get();
  }
  facts.session = held != nullptr;
  facts.uncheckedSession = held && held->unchecked;
  facts.away = ep.rememberedUsers().away();
  facts.beyondShare = httpd_conn_beyond_share(conn) != 0;
  facts.asked = cpe_auth_known_asked(ep);
  facts.credentials = hrequest_get_header(req, "Authorization") != nullptr;
  char sent[HTTPD_AUTH_USER_SIZE];
  facts.askedScheme = facts.credentials && hrequest_get_credentials_user(req, sent, sizeof sent) == cpe_auth_scheme(s);
  facts.length = http_input_stream_content_length(hrequest_get_input_stream(req));
  decide_head(facts, s.maxAnswerSize, cpe_auth_scheme(s), verdict);
  if (verdict->challenge) noteChallenged(conn);
}

}  // namespace

void decide_head(const HeadFacts& facts, uint64_t maxAnswerSize, int scheme, httpd_head_verdict_t* verdict) {
  auto challengeAtHead = [&] {
    verdict->challenge = 1;
    verdict->scheme = scheme;
  };
  verdict->max_body = kUnprovenBodySize;
  // A session whose credentials were never checked proves nothing: a stranger's bound and memory.
  if (facts.session && facts.uncheckedSession) {
    verdict->hand_refused = 1;
    return;
  }
  if (facts.session) {
    // An answer refused for its size still ends its RPC, failed, and the session goes on.
    verdict->max_body = maxAnswerSize;
    verdict->hand_refused = 1;
    verdict->proven = kProvenDevice;
    return;
  }
  // While the database is away nobody can be checked nor registered: every CPE comes back later, alike.
  if (facts.away) {
    verdict->busy = 1;
    verdict->retry_after = cpegate::kUncheckedRetrySeconds;
    return;
  }
  // Beyond its address's share (a crowd fills it) a connection is served only to prove a pair: without
  // users to prove, or without credentials, it gets its answer at the head and is closed after it.
  if (facts.beyondShare && !facts.asked) {
    verdict->busy = 1;
    return;
  }
  const bool oneLook = facts.length >= 0 && static_cast<uint64_t>(facts.length) <= BodyPeek::kPeekBytes;
  if (facts.credentials) {
    // Within one look the credential gate checks it with the device key its body names; where nobody
    // is asked to prove a pair, credentials count for nothing. Credentials of another scheme are none.
    if (oneLook || !facts.asked) return;
    if (!facts.askedScheme) return challengeAtHead();
    // Checked once the first bytes name the device (checkAtHead): until then they take the memory of
    // a request that proved nothing, and nothing is counted.
    verdict->max_body = maxAnswerSize;
    verdict->look = BodyPeek::kPeekBytes;
    return;
  }
  if (facts.beyondShare || (!oneLook && facts.asked)) challengeAtHead();
}

HeadCheck check_on_look(const BodyPeek& first, const LookUnchecked& unchecked, const LookCheck& check) {
  HeadCheck head;
  head.deviceKey = first.deviceKey;
  if (unchecked(head.deviceKey)) {
    head.unchecked = true;
    return head;
  }
  PairCheck pair;
  if (!check(head.deviceKey, pair)) return head;
  if (!pair.turn.check) {
    head.withheld = true;
    head.retryAfterMs = pair.turn.retryAfterMs;
    return head;
  }
  pair.outcome.deviceKey = head.deviceKey;
  pair.outcome.provedThere = pair.turn.remembered();
  return std::move(pair.outcome);
}

// What proves may bring an answer's size, in the memory kept for the proven; the rest passes unread and
// the handler answers it (as the credential gate answers a failure, or the withheld).
void verdict_on_look(const HeadCheck& head, uint64_t maxAnswerSize, httpd_head_verdict_t* verdict) {
  // Never checked: read whole within a stranger's bound, to be answered as its key's Inform is.
  if (head.unchecked) {
    verdict->max_body = kUnprovenBodySize;
    return;
  }
  if (head.checked && head.check == CpeCheck::Proven) {
    // A pair proved for no device its first bytes name proves no device: a stranger's bound and
    // memory (an Inform names its device first; nothing else opens a session).
    if (head.deviceKey.empty()) {
      verdict->max_body = kUnprovenBodySize;
      return;
    }
    // A device that proved at this address before may take the memory kept for such, so that a crowd
    // holding a pair leaves the CPEs that proved there served whatever their Informs' size.
    verdict->max_body = maxAnswerSize;
    verdict->proven = head.provedThere ? kProvenDevice : kProvenPair;
    return;
  }
  verdict->max_body = BodyPeek::kPeekBytes;
}

void cwmp_head_gate(httpd_conn_t* conn, hrequest_t* req, httpd_head_verdict_t* verdict) {
  CwmpEndpoint* ep = CwmpEndpoint::current();
  if (!ep) return;
  size_t seen = 0;
  if (const char* first = http_input_stream_look(hrequest_get_input_stream(req), &seen))
    return checkAtHead(*ep, conn, req, std::string_view(first, seen), verdict);
  decideHead(*ep, conn, req, verdict);
  // Refused at its head for its size (413): the line names what is known of it.
  const int64_t length = http_input_stream_content_length(hrequest_get_input_stream(req));
  if (!verdict->challenge && !verdict->busy && !verdict->hand_refused && verdict->max_body && length > 0 &&
      static_cast<uint64_t>(length) > verdict->max_body)
    note_too_large(conn, req, length, verdict->max_body);
}
