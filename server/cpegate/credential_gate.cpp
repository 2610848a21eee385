#include "server/cpegate/credential_gate.h"

#include <utility>
#include <vector>

#include "platform/toolbelt/steadyclock.h"
#include "server/cpegate/body_envelopes.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/refusals.h"
#include "server/cpegate/request_gate.h"
#include "server/cpegate/session_work.h"

namespace {

constexpr size_t kIdentityChars = 64;  // what DeviceId fields may hold; longer ones are refused later anyway

// The local name of the element whose start tag begins at `lt` (after "<"), empty for an end tag, a
// declaration or a comment.
std::string_view tagName(std::string_view text, size_t lt) {
  if (lt + 1 >= text.size()) return {};
  const char first = text[lt + 1];
  if (first == '/' || first == '?' || first == '!') return {};
  const size_t end = text.find_first_of(" \t\r\n/>", lt + 1);
  std::string_view name = text.substr(lt + 1, (end == std::string_view::npos ? text.size() : end) - lt - 1);
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The text of the element whose start tag begins at `lt`, up to the next tag (bounded).
std::string textAfter(std::string_view text, size_t lt) {
  const size_t gt = text.find('>', lt);
  if (gt == std::string_view::npos || text[gt - 1] == '/') return {};
  const size_t next = text.find('<', gt + 1);
  if (next == std::string_view::npos) return {};
  std::string_view value = text.substr(gt + 1, next - gt - 1);
  const size_t first = value.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  value = value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
  // A value with a reference in it is left to the parse (as read it would not be the device's key).
  if (value.find('&') != std::string_view::npos) return {};
  return value.size() <= kIdentityChars ? std::string(value) : std::string();
}

// The stored rows of a user name, as (id, password) pairs in the order read.
std::vector<std::pair<int, std::string>> rowsOf(const std::vector<TCPEAuthParam>& users, const std::string& name) {
  std::vector<std::pair<int, std::string>> rows;
  for (const TCPEAuthParam& u : users)
    if (u.USERNAME == name) rows.emplace_back(u.ID, u.PASSWORD);
  return rows;
}

// The users as stored now, remembered for the next requests; false when they cannot be read.
bool readUsers(CwmpEndpoint& ep, std::vector<TCPEAuthParam>& users) {
  users.clear();
  PooledConnection db(ep.pool());
  if (!db || query_cpe_auth_users(db.get(), users) != 1) return false;
  ep.rememberedUsers().remember(users, toolbelt::steadyMs());
  return true;
}

}  // namespace

BodyPeek peekBody(std::string_view body) {
  const std::string_view text = body.substr(0, BodyPeek::kPeekBytes);
  BodyPeek peek;
  bool inBody = false;
  std::string oui, serial;
  for (size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    const std::string_view name = tagName(text, lt);
    if (name.empty()) continue;
    if (!inBody) {
      inBody = name == "Body";
      continue;
    }
    if (peek.method.empty()) {
      peek.method = std::string(name);
      if (peek.method != "Inform") break;
      continue;
    }
    if (name == "OUI" && oui.empty()) oui = textAfter(text, lt);
    if (name == "SerialNumber" && serial.empty()) serial = textAfter(text, lt);
    if (!oui.empty() && !serial.empty()) break;
  }
  if (!oui.empty() && !serial.empty()) peek.deviceKey = oui + "-" + serial;
  return peek;
}

GateResult gate_unproven_request(CwmpEndpoint& ep, httpd_conn_t* conn, hrequest_t* req, const std::string& peer,
                                 const std::string& body, const std::string& challengedKey) {
  using cpegate::RefusalReason;
  GateResult r;
  r.outcome = GateOutcome::Challenge;
  // An empty POST that comes first is an HTTP client's probe for the challenge.
  if (isBlank(body)) return r;
  const BodyPeek peek = peekBody(body);
  const std::string key = peek.deviceKey.empty() ? challengedKey : peek.deviceKey;
  // Only an Inform opens a session: anything else is challenged as an Inform without credentials is.
  if (peek.method != "Inform") {
    cpegate::refuse_cpe(ep, peer, key, RefusalReason::Unproven);
    return r;
  }
  r.inform = true;
  if (!hrequest_get_header(req, "Authorization")) {
    // HTTP authentication's first step, never a failure; traced if the connection closes unanswered.
    r.unansweredKey = peek.deviceKey;
    return r;
  }
  const CwmpSettings& settings = ep.settings();
  char sent[HTTPD_AUTH_USER_SIZE];
  if (hrequest_get_credentials_user(req, sent, sizeof sent) != cpe_auth_scheme(settings)) {
    cpegate::refuse_cpe(ep, peer, key, RefusalReason::OtherScheme);
    return r;
  }
  const std::string user = sent;
  std::vector<TCPEAuthParam> users;
  // Users read a moment ago serve every name, known or not: no name costs a read before the book.
  const bool remembered = ep.rememberedUsers().recent(users, toolbelt::steadyMs());
  // Without the users nothing is checked, and nothing of the body read: busy, try again soon.
  if (!remembered && !readUsers(ep, users)) {
    cpegate::answer_unchecked(conn);
    r.outcome = GateOutcome::Answered;
    return r;
  }
  bool exists = cpe_auth_mode_on(settings) && settings.cpeUser == user;
  for (const TCPEAuthParam& u : users) exists = exists || u.USERNAME == user;
  cpegate::RefusalBook& book = cpegate::cpeRefusals();
  const cpegate::CheckTurn turn = book.mayCheck(peer, peek.deviceKey, toolbelt::steadyMs());
  if (!turn.check) {
    cpegate::answer_withheld(ep, conn, peer, key, turn.retryAfterMs);
    r.outcome = GateOutcome::Answered;
    return r;
  }
  CpeCheck check = prove_cpe(settings, req, users, r.proof);
  // A refusal stands on fresh rows: read again, whatever the name, checked again only where the name's
  // rows changed. A pass is decided again by the Inform's own read.
  if (check != CpeCheck::Proven && remembered) {
    std::vector<TCPEAuthParam> fresh;
    if (readUsers(ep, fresh)) {
      if (rowsOf(fresh, user) != rowsOf(users, user)) check = prove_cpe(settings, req, fresh, r.proof);
      exists = exists || !rowsOf(fresh, user).empty();
    }
  }
  int64_t retryAfterMs = 0;
  const bool held = book.checked(turn, peer, user, exists, peek.deviceKey,
                                 check == CpeCheck::Proven || check == CpeCheck::Stale, toolbelt::steadyMs(),
                                 &retryAfterMs);
  if (check == CpeCheck::Proven) {
    r.proof.device = peek.deviceKey;
    r.outcome = GateOutcome::Read;
    return r;
  }
  r.stale = check == CpeCheck::Stale;
  if (check != CpeCheck::Refused) return r;
  // Under its address's hold a failure is answered as the withheld are.
  if (held) {
    cpegate::answer_withheld(ep, conn, peer, key, retryAfterMs);
    r.outcome = GateOutcome::Answered;
    return r;
  }
  cpegate::refuse_cpe(ep, peer, key, RefusalReason::WrongCredentials);
  return r;
}
