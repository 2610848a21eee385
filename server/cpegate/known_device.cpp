// The row of a stored device on its Inform: the Inform's facts, its wake address where the Inform came
// from the device's own place, and its binding to the user its CPE proved when it had none.
#include <chrono>

#include "platform/toolbelt/accessaddress.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/logthrottle.h"
#include "platform/toolbelt/steadyclock.h"
#include "platform/toolbelt/utf8text.h"
#include "server/cpegate/content_refusal.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/inform_steps.h"
#include "server/cpegate/inventory_keys.h"
#include "server/cpegate/registration_bound.h"

namespace cpegate::inform {

constexpr const char* kTag = "CWMPD";
constexpr int kBoundByTwinText = 65053;  // another session bound the device to another user meanwhile

// A stored device takes the Inform's facts; operators hear of it when a stored fact changed.
InformOutcome updateKnown(CwmpEndpoint& ep, DbConnection* conn, const inform_struct& inform, HostData& session,
                          const InformGate& gate, InformReads& reads) {
  DeviceInventory& inv = ep.inventory();
  TDevice& device = reads.device;
  const TDevice asRead = device;
  const std::string storedUrl = device.connectionRequestURL, storedAddress = device.ipAddress;
  bool changed = applyParameters(inform, device, session);
  const bool proofsAsked = reads.usersExist() || cpe_auth_mode_on(ep.settings());
  // Only an Inform from the device's own place is remembered as such, whether or not it moved the URL.
  const bool ownPlace = wakeMayMove(gate, session, storedUrl, device.connectionRequestURL, proofsAsked);
  if (ownPlace && !gate.peer.empty()) {
    noteWakeFrom(session, gate.peer);
  } else if (device.connectionRequestURL != storedUrl) {
    static toolbelt::LogThrottle kept(std::chrono::minutes(1));
    long count = 0;
    if (kept.pass(session.deviceKey(), &count))
      qarv_log(4, 7, kTag, "device %s keeps its connection-request URL: an Inform from %s, where neither its URL nor"
               " its last Inform was, named another (%ld such Informs since the last such line)",
               loggableDevice(session.oui, session.serialNumber).c_str(), toolbelt::visibleText(gate.peer).c_str(), count);
    device.connectionRequestURL = storedUrl;
    device.ipAddress = storedAddress;
  }
  if (device.status != 1) changed = true;
  device.dataModelRoot = session.root;
  device.lastUpdateTime = current_time();
  device.status = 1;
  session.pendingWork = reads.pending;
  // A device of no user (registered before any user existed, or whose user was deleted) takes the user
  // whose pair its CPE proved, if no other session bound it since it was read; committed with the
  // update, with the row that tells the operators. A key that never proved is claimed by whoever holds
  // a user's pair first: its binding counts as a registration does, in its address's bound of new
  // devices, so that a pair binds an imported inventory no faster than it registers new devices.
  if (session.proof.userId != 0 && !boundUser(reads)) {
    if (!cpegate::inventoryKeys().provedKey(session.deviceKey()) &&
        !cpegate::take_registration(conn, gate.peer, ep.settings().newDevicesPerMinute, toolbelt::steadyMs())) {
      session.beyondBound = true;
      return InformOutcome::DatabaseFailed;
    }
    int holder = 0;
    const int bound = inv.bindAuthUser(conn, device.ID, device.authUserId, session.proof.userId, &holder);
    if (bound < 0) return databaseFailed(ep, conn, session, gate, "bindAuthUser");
    if (bound == 0 && holder != session.proof.userId) {
      db_rollback(conn);
      writeCheckLog(conn, session, false, true, std::to_string(kBoundByTwinText));
      return InformOutcome::Challenged;
    }
    if (bound == 1) writeBindLog(conn, session, gate, device.authUserId);
    device.authUserId = session.proof.userId;
    changed = true;
  }
  if (inv.updateDevice(conn, device, asRead) != 1) return databaseFailed(ep, conn, session, gate, "updateDevice");
  if (hasEvent(session, "0 BOOTSTRAP") || hasEvent(session, "1 BOOT")) offerWakePair(session, device);
  // A plain periodic inform changes none.
  if (changed) inv.updateDeviceNotify(conn, device.OUI, device.serialNumber);
  session.deviceId = device.ID;
  if (reads.usersExist() && hasEvent(session, "1 BOOT")) writeCheckLog(conn, session, true);
  return InformOutcome::Stored;
}
}  // namespace cpegate::inform
