// The credential check of an Inform against today's users (a device bound to a user is proved by that
// user's pair alone), the operation-log rows of a check and of a device taking its user, and the
// refusal trace of a CPE that did not pass (refusals.h bounds its rows and lines).
#include <algorithm>
#include <chrono>

#include "platform/toolbelt/accessaddress.h"
#include "platform/toolbelt/logthrottle.h"

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/steadyclock.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/inventory_keys.h"
#include "server/cpegate/refusal_policy.h"
#include "server/cpegate/refusals.h"
#include "server/modules/common/oplog/oplog.h"
#include "server/cpegate/inform_steps.h"

namespace cpegate::inform {

constexpr int kAuthCheckText = 60601;
constexpr int kBoundFirstText = 63486;  // device, its new user; it had none
constexpr int kBoundAgainText = 63487;  // device, its new user, the id of its deleted one
constexpr int kBoundManyText = 63493;   // how many since the last row, the address, the last device and its user

// The pair the request's credentials passed for already holds for another device than the Inform's (a
// proof of the gate names the device its look at the body found, or none).
namespace {

bool provedForAnother(const InformGate& gate, const HostData& session) {
  return gate.verified && !gate.verified->device.empty() && gate.verified->device != session.deviceKey();
}

}  // namespace

// The user a stored device is bound to, while that user exists; 0 when none (never bound, or the user
// was deleted): then any user's pair proves the device, and it takes that user.
const TCPEAuthParam* boundUser(const InformReads& reads) {
  if (reads.found != 1 || reads.device.authUserId == 0) return nullptr;
  for (const TCPEAuthParam& u : *reads.users)
    if (u.ID == reads.device.authUserId) return &u;
  return nullptr;
}

// The check of today's users and the mode's pair; Proven also where nothing is asked (no users, the
// mode off). A device bound to a user is proved by that user's pair alone. A proof holds for the device
// whose Inform it proved: another device's Inform on it (a second Inform on the connection, or on the
// cookie) brings none, and is challenged afresh. Proven fills the session's proof.
CpeCheck checkCredentials(const CwmpSettings& settings, const InformGate& gate, const InformReads& reads,
                          HostData& session) {
  if (!reads.usersExist() && !cpe_auth_mode_on(settings)) return CpeCheck::Proven;
  if (!gate.req) return CpeCheck::Missing;
  if (provedForAnother(gate, session)) return CpeCheck::Missing;
  const TCPEAuthParam* bound = boundUser(reads);
  static const std::vector<TCPEAuthParam> none;
  const CpeCheck check = prove_cpe(settings, gate.req, reads.users ? *reads.users : none, session.proof,
                                   gate.verified, !bound, bound ? bound->ID : 0);
  if (check == CpeCheck::Proven) session.proof.device = session.deviceKey();
  return check;
}

// The check's operation-log row; with `commit` false within the caller's transaction. `failReason`: of a
// row that did not pass.
void writeCheckLog(DbConnection* conn, const HostData& session, bool passed, bool commit,
                   const std::string& failReason) {
  GOperLog log;
  log.OPERATOR = "<system>";
  log.IPADDRESS = "*";
  log.MODULEID = OPERLOG_MODULE_CWMP;
  log.OPERDESC = GOperLog::textId(kAuthCheckText, {GOperLog::argument(session.deviceKey())}, false);
  log.RESULT = passed ? 1 : 0;
  if (!passed) log.FAILREASON = failReason;
  if (commit)
    log.addOperLog(conn);
  else
    log.addOperLogUncommitted(conn);
}

// A device takes the user whose pair its CPE proved: its first user, or another in place of one deleted.
// Within the caller's transaction, so that the row stands or falls with the binding. One row a minute
// from an address: the first names its device, a later one also how many were bound from there since.
void writeBindLog(DbConnection* conn, const HostData& session, const InformGate& gate, int hadUserId) {
  static toolbelt::LogThrottle rows(std::chrono::milliseconds(cpegate::kRefusalPolicy.rowMinuteMs),
                                    cpegate::kRefusalPolicy.countedAddresses);
  long count = 0;
  if (!rows.pass(toolbelt::countedAddress(gate.peer), &count)) return;
  GOperLog log;
  log.OPERATOR = "<system>";
  log.IPADDRESS = gate.peer.empty() ? "*" : gate.peer;
  log.MODULEID = OPERLOG_MODULE_CWMP;
  // The key and the name come from outside: escaped as every argument from outside is.
  const std::string device = GOperLog::argument(session.deviceKey());
  const std::string user = GOperLog::argument(session.proof.user);
  if (count > 1)
    log.OPERDESC = GOperLog::textId(kBoundManyText, {std::to_string(count), log.IPADDRESS, device, user});
  else
    log.OPERDESC = hadUserId == 0 ? GOperLog::textId(kBoundFirstText, {device, user})
                                  : GOperLog::textId(kBoundAgainText, {device, user, std::to_string(hadUserId)});
  log.RESULT = 1;
  log.addOperLogUncommitted(conn);
}

// A CPE whose credentials did not pass, refused within the bounds of cpegate::refuse_cpe (rows and
// lines coalesced, naming the address): wrong credentials, another user's pair for a bound device and
// Basic credentials where Digest is asked at once; one that came back without any after its challenge
// is traced when its connection closes without a proof. A first challenge is HTTP authentication's
// ordinary first step and leaves nothing, and so does the fresh challenge of another device's Inform on
// a proof.
void noteRefused(CwmpEndpoint& ep, DbConnection* conn, const HostData& session, CpeCheck check,
                 const InformGate& gate, const InformReads& reads, InformAnswer& answer) {
  using cpegate::RefusalReason;
  if (!gate.req || (check != CpeCheck::Refused && check != CpeCheck::Missing)) return;
  if (provedForAnother(gate, session)) return;
  char user[HTTPD_AUTH_USER_SIZE];
  if (check == CpeCheck::Missing && !hrequest_get_header(gate.req, "Authorization")) return;
  if (check == CpeCheck::Missing && hrequest_get_credentials_user(gate.req, user, sizeof user) == HTTP_AUTH_BASIC) {
    cpegate::refuse_cpe(ep.pool(), gate.peer, session.deviceKey(), RefusalReason::OtherScheme, conn);
    return;
  }
  const TCPEAuthParam* bound = boundUser(reads);
  // Credentials that passed the gate's check (another user's pair for a bound device, a user gone since
  // the gate's look): a failure all the same, as a wrong password is, answered as the withheld are
  // under its address's hold (the caller records it so).
  int64_t retryAfterMs = 0;
  if (check == CpeCheck::Refused && gate.verified && gate.verified->scheme != 0 &&
      cpegate::cpeRefusals().refusedAfterPass(
          gate.peer, session.deviceKey(), gate.verified->userId, toolbelt::steadyMs(), &retryAfterMs,
          cpegate::inventoryKeys().allowanceFor(session.deviceKey(), gate.verified->userId)))
    answer.withheldMs = std::max<int64_t>(retryAfterMs, 1);
  // A device bound to another user than the one whose pair proved says so, under a hold too: an
  // operator sees the CPE that cannot be served and may give it that user.
  if (answer.withheldMs > 0 && !bound) return;
  answer.recorded = answer.withheldMs > 0;
  cpegate::refuse_cpe(ep.pool(), gate.peer, session.deviceKey(),
                      bound ? RefusalReason::BoundToAnotherUser : RefusalReason::WrongCredentials, conn,
                      bound ? bound->USERNAME : std::string());
}
}  // namespace cpegate::inform
