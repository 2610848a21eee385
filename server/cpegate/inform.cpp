// Inform handling: the device an Inform names is updated or registered, once its CPE proved its pair
// where one is asked. add_device_info takes every Inform through the same steps (inform_steps.h names
// the file of each):
//   1. the quick challenge: where every CPE must prove a pair, one that brings no credentials is
//      challenged before any read (the request path's credential gate, credential_gate.h, challenged it
//      before the parse already, and checked credentials it brought against the users);
//   2. the combined read: the device, what it has queued and the CPE authentication users in one
//      statement (a boot also reads what a registration needs);
//   3. the credential check against today's users and, where the mode is on, the configured pair
//      (inform_proof.cpp);
//   4. the refusal trace of a CPE that did not pass (inform_proof.cpp; refusals.h bounds its rows and lines);
//   5. update the known device (known_device.cpp: a device of no user takes its proof's user, if still of
//      none, with a row), or register the new one within its address's bound (registration.cpp: on a
//      proof, in one transaction with the check's row);
//   6. a full proof is remembered for the address it came from (refusals.h).
// An Inform whose credentials were never checked (a key the inventory does not hold, where no new
// device is added) goes from the read to registration.cpp's meetUnchecked: it touches no device.
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/steadyclock.h"
#include "server/cpegate/content_refusal.h"
#include "server/cpegate/db_refusal.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/inform_steps.h"
#include "server/cpegate/refusals.h"

namespace cpegate::inform {

constexpr const char* kTag = "CWMPD";

InformOutcome databaseFailed(CwmpEndpoint& ep, DbConnection* conn, const HostData& session, const InformGate& gate,
                             const char* step) {
  // A server that could not be reached (no link, or the link lost): the database is away, and the
  // memory of the users says so until a read succeeds; this CPE and every CPE without a session are
  // asked to come back later. A statement the server refused says nothing of that.
  if (!conn || db_server_away(db_get_last_errno(conn))) ep.rememberedUsers().failed(toolbelt::steadyMs());
  // Values the database refuses would be refused again: the CPE is told so, not asked to retry.
  if (conn && db_refused_content(db_get_last_errno(conn))) {
    logContentRefused("database", loggableDevice(session.oui, session.serialNumber), gate.peer,
                      std::string(step) + ": the database refused its values: [" +
                          std::to_string(db_get_last_errno(conn)) + "] {" + db_get_last_error(conn) + "}");
    return InformOutcome::Refused;
  }
  qarv_log(3, 7, kTag, "add_device_info %s database failed : [%d] {%s}; device %s asked to inform again.", step,
           db_get_last_errno(conn), db_get_last_error(conn), session.deviceKey().c_str());
  return InformOutcome::DatabaseFailed;
}

namespace {

// ---- 1. the quick challenge ----

// A CPE that brings no credentials, where every CPE must prove its pair, is challenged before any read
// (once a connection: one that comes back without any is read, checked and logged).
bool challengedBeforeAnyRead(CwmpEndpoint& ep, const InformGate& gate) {
  return mustProve(ep) && !gate.challengedBefore && !(gate.req && hrequest_get_header(gate.req, "Authorization"));
}

// ---- 2. the combined read ----

// Asked with the device's read, so that a session with nothing to do needs no statement of its own
// when its list is built; a boot, which a new device's first Inform is, also reads what a registration
// needs. Both read the CPE authentication users. The failing step's name, or nullptr.
const char* readInform(CwmpEndpoint& ep, DbConnection* conn, const HostData& session, InformReads& r) {
  DeviceInventory& inv = ep.inventory();
  const bool boot = hasEvent(session, "0 BOOTSTRAP") || hasEvent(session, "1 BOOT");
  r.found = boot ? inv.queryDeviceForBoot(conn, r.device, session.oui, session.serialNumber, session.productClass,
                                          r.pending, r.facts)
                 : inv.queryDeviceAndUsers(conn, r.device, session.oui, session.serialNumber, r.pending,
                                           r.facts.users);
  if (r.found < 0) return "queryDevice";
  if (boot && !r.facts.read && query_cpe_auth_users(conn, r.facts.users) != 1) return "query_cpe_auth_users";
  r.users = shareCpeUsers(std::move(r.facts.users));
  ep.rememberedUsers().remember(r.users, toolbelt::steadyMs());
  return nullptr;
}

}  // namespace
}  // namespace cpegate::inform

using namespace cpegate::inform;

InformAnswer add_device_info(CwmpEndpoint& ep, const inform_struct& inform, HostData& session,
                             const InformGate& gate) {
  session.root = rootOf(inform);
  if (challengedBeforeAnyRead(ep, gate)) return {InformOutcome::Challenged};
  PooledConnection db(ep.pool());
  if (!db) return {databaseFailed(ep, db.get(), session, gate, "db_get_connection")};
  InformReads reads;
  if (const char* step = readInform(ep, db.get(), session, reads)) return {databaseFailed(ep, db.get(), session, gate, step)};
  if (gate.unchecked) return {meetUnchecked(ep, session, reads)};
  const CpeCheck check = checkCredentials(ep.settings(), gate, reads, session);
  if (check != CpeCheck::Proven) {
    InformAnswer answer{InformOutcome::Challenged, check == CpeCheck::Stale};
    noteRefused(ep, db.get(), session, check, gate, reads, answer);
    return answer;
  }
  const InformOutcome outcome = reads.found == 1 ? updateKnown(ep, db.get(), inform, session, gate, reads)
                                                 : registerNew(ep, db.get(), inform, session, gate, reads);
  if (outcome == InformOutcome::Stored) {
    session.informInterval = reads.device.informInterval;
    session.deviceId = reads.device.ID;
  }
  // A full proof (the device stored) is remembered; its challenges left unanswered on other connections
  // were its first step.
  if (session.proof.scheme != 0 && outcome == InformOutcome::Stored && session.deviceId != 0)
    cpegate::note_proof(db.get(), gate.peer, session.deviceKey(), session.proof.userId);
  return {outcome};
}
