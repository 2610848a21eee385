// A new device on its first Inform: registered at once where no users exist, else on its CPE's proof
// (bound to the proved user, with the check's row, in one transaction), within its address's bound of
// new devices; the auto-add setting may leave new devices out.
#include <functional>

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/steadyclock.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/inventory_keys.h"
#include "server/cpegate/registration_bound.h"
#include "server/cpegate/inform_steps.h"

namespace cpegate::inform {

constexpr const char* kTag = "CWMPD";
constexpr int kRegisteredByTwinText = 65050;  // another session registered the device meanwhile
constexpr int kNotStoredText = 65051;         // the device could not be stored

// A new device whose CPE proved a CPE authentication user's pair: registered, bound to that user, with
// the check's log row in one transaction (one commit, nothing left to roll back); operators hear of it
// once committed. A twin session may have registered it meanwhile: then that row stands, when its user
// is the one proved here. False when nothing was stored; the row then says why.
namespace {

bool registerProven(CwmpEndpoint& ep, DbConnection* conn, HostData& session, TDevice& device) {
  DeviceInventory& inv = ep.inventory();
  RegistrationReads reads;
  inv.readForRegistration(conn, session.oui, session.serialNumber, reads);
  std::function<void()> announce;
  bool registered = false;
  int failReason = kRegisteredByTwinText;
  const int known =
      reads.found >= 0 ? reads.found : inv.queryDevice(conn, reads.known, session.oui, session.serialNumber);
  if (known == 1) {
    const bool sameUser = reads.known.authUserId == 0 || reads.known.authUserId == session.proof.userId;
    device = sameUser ? reads.known : TDevice();
  } else {
    device.authUserId = session.proof.userId;
    const int added = inv.registerDevice(conn, device, reads, announce);
    registered = added == 1;
    if (!registered) device.ID = 0;
    if (added != -1) failReason = kNotStoredText;  // -1: its twin's row was there first
  }
  session.deviceId = device.ID;
  writeCheckLog(conn, session, device.ID != 0, false, std::to_string(failReason));
  // A device registered in this transaction has an id no work can name yet: nothing to look for.
  if (registered && inv.inModuleTables()) session.pendingWork = 0;
  if (device.ID != 0 && session.pendingWork < 0 && inv.inModuleTables())
    session.pendingWork = ep.work().anythingPending(conn, device.ID);
  if (db_commit(conn) != 0) {
    qarv_log(3, 7, kTag, "add_device_info commit failed : [%d] {%s}.", db_get_last_errno(conn),
             db_get_last_error(conn));
    db_rollback(conn);
    session.pendingWork = -1;
    if (registered) {
      device.ID = 0;
      announce = nullptr;
      session.deviceId = 0;
      writeCheckLog(conn, session, false, true, std::to_string(kNotStoredText));
    }
  }
  if (announce) announce();
  if (registered && device.ID != 0) cpegate::inventoryKeys().stored(session.deviceKey(), device.authUserId);
  return device.ID != 0;
}

// The record of a new device as its Inform describes it, with the settings for new devices.
void describeNew(const inform_struct& inform, HostData& session, TDevice& device, const NewDeviceSettings& fresh) {
  device.OUI = session.oui;
  device.serialNumber = session.serialNumber;
  device.manufacturer = cwmp_string(inform.DeviceId.Manufacturer);
  device.productClass = session.productClass;
  device.deviceName = session.deviceKey();
  applyParameters(inform, device, session);
  device.dataModelRoot = session.root;
  device.firstOnlineTime = device.lastUpdateTime = current_time();
  device.status = 1;
  // Without the file the defaults hold: a device is never registered with intervals its form refuses.
  device.pollInterval = fresh.pollInterval;
  device.informInterval = fresh.informInterval;
  device.userName = fresh.accessUser;
  device.password = fresh.accessPassword;
}

}  // namespace

// A new device is registered, at once where no users exist, else on its CPE's proof; the auto-add
// setting may leave new devices out.
InformOutcome registerNew(CwmpEndpoint& ep, DbConnection* conn, const inform_struct& inform, HostData& session,
                          const InformGate& gate, InformReads& reads) {
  DeviceInventory& inv = ep.inventory();
  TDevice& device = reads.device;
  const NewDeviceSettings fresh = read_new_device_settings(ep.options().systemParamPath);
  // Beyond its address's bound the CPE is told to retry, as on a database that failed: it informs again
  // after its back-off, and the storm gets through in turn.
  if (fresh.autoAddCpe == 0 &&
      !cpegate::take_registration(conn, gate.peer, ep.settings().newDevicesPerMinute, toolbelt::steadyMs())) {
    session.beyondBound = true;
    return InformOutcome::DatabaseFailed;
  }
  if (!reads.facts.typeKnown)
    inv.addDeviceType(conn, session.productClass, session.oui, cwmp_string(inform.DeviceId.Manufacturer));
  describeNew(inform, session, device, fresh);
  if (fresh.autoAddCpe != 0) return InformOutcome::Stored;
  if (!reads.usersExist()) {
    if (inv.addDevice(conn, device) != 1) return databaseFailed(ep, conn, session, gate, "addDevice");
    inv.addDeviceNotify(conn, device.OUI, device.serialNumber);
    cpegate::inventoryKeys().stored(session.deviceKey(), 0);
  } else if (!registerProven(ep, conn, session, device)) {
    session.denied = true;  // the registration did not stand: no work in this session
    return InformOutcome::Stored;
  }
  offerWakePair(session, device);
  return InformOutcome::Stored;
}

InformOutcome meetUnchecked(CwmpEndpoint& ep, HostData& session, const InformReads& reads) {
  // The view of the inventory was behind: the device is stored, or new ones are added again. The
  // retry is checked (the view knows the device from now on).
  if (reads.found == 1) {
    cpegate::inventoryKeys().stored(session.deviceKey(), reads.device.authUserId);
    return InformOutcome::Challenged;
  }
  if (read_new_device_settings(ep.options().systemParamPath).autoAddCpe == 0) {
    cpegate::inventoryKeys().setAddsNew(true);
    return InformOutcome::Challenged;
  }
  session.unchecked = true;
  session.denied = true;
  session.deviceId = 0;
  return InformOutcome::Stored;
}
}  // namespace cpegate::inform
