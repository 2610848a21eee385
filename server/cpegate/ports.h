#pragma once
// What the endpoint asks of the inventory and provisioning modules, as two small interfaces: the
// real ones call the modules, others stand in where a module is not part of the build (and in tests).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"
#include "server/cpegate/cpe_auth_users.h"
#include "server/modules/inventory/device.h"
#include "server/modules/inventory/diagnose.h"
#include "server/modules/inventory/notify.h"
#include "server/modules/inventory/rpc_operator.h"
#include "server/modules/provision/pending_work.h"

// Kinds of work a device may have queued, as the look before the per-kind queries tells them (a mask).
enum PendingWork {
  kWorkDeploy = 1,    // deploy tasks: configuration and software
  kWorkBackup = 2,    // backup tasks
  kWorkOperator = 4,  // operator RPCs
  kWorkPing = 8,      // ping diagnostics
  kWorkMonitor = 16,  // monitor items
  kWorkAny = 31       // cannot tell
};

// What the Inform of a device that may be new needs beside its record: whether its product class is a
// stored device type, and the CPE authentication users.
struct NewDeviceFacts {
  bool read = false;  // false: not read with the device; the caller asks on its own
  bool typeKnown = false;
  std::vector<TCPEAuthParam> users;
};

// What the registration of a new device whose CPE proved its pair reads.
struct RegistrationReads {
  int found = -1;  // 1: the device was registered meanwhile (`known` holds it); 0: it was not; -1: not read
  TDevice known;
  bool listenersRead = false;  // the operators' listeners for the device push were read too
  std::vector<inventory::DeviceListener> listeners;
};

// The kinds of the interaction notes the endpoint writes.
enum NoteType { kNotePeriodic = 0, kNoteConfigTask = 1, kNoteSoftwareTask = 2, kNoteBackupTask = 3,
                kNoteOperatorRpc = 4, kNoteReboot = 5, kNoteFactoryReset = 6 };

class DeviceInventory {
 public:
  virtual ~DeviceInventory() = default;
  virtual void addDeviceType(DbConnection* conn, const std::string& productClass, const std::string& oui,
                             const std::string& manufacturer) = 0;
  // 1 and the record filled when the device exists; 0 when it does not; -1 when the database failed.
  virtual int queryDevice(DbConnection* conn, TDevice& device, const std::string& oui, const std::string& serial) = 0;
  // queryDevice that also tells, in the same statement where it can, what
  // PendingWorkSource::anythingPending would for the device found; `pending` is kWorkAny when it cannot tell.
  virtual int queryDeviceAndPending(DbConnection* conn, TDevice& device, const std::string& oui,
                                    const std::string& serial, int& pending) {
    pending = kWorkAny;
    return queryDevice(conn, device, oui, serial);
  }
  // queryDeviceAndPending that also reads the CPE authentication users (appended to `users`), in the same
  // statement where the inventory can: every Inform needs them to know whether its CPE must prove its pair.
  virtual int queryDeviceAndUsers(DbConnection* conn, TDevice& device, const std::string& oui,
                                  const std::string& serial, int& pending, std::vector<TCPEAuthParam>& users) {
    const int found = queryDeviceAndPending(conn, device, oui, serial, pending);
    if (found < 0 || query_cpe_auth_users(conn, users) != 1) return -1;
    return found;
  }
  // queryDeviceAndPending for an Inform that may come from a new device (a boot): also reads `facts`,
  // in the same statement where the inventory can (facts.read then tells).
  virtual int queryDeviceForBoot(DbConnection* conn, TDevice& device, const std::string& oui, const std::string& serial,
                                 const std::string& /*productClass*/, int& pending, NewDeviceFacts& facts) {
    facts.read = false;
    return queryDeviceAndPending(conn, device, oui, serial, pending);
  }
  // The reads of a registration after the CPE proved its pair, in one statement where the inventory
  // can: the device as it may stand meanwhile and the push's listeners. 1 when read.
  virtual int readForRegistration(DbConnection* conn, const std::string& /*oui*/, const std::string& /*serial*/,
                                  RegistrationReads& /*reads*/) {
    return conn ? 1 : -1;
  }
  virtual int addDevice(DbConnection* conn, TDevice& device) = 0;
  // Registers a device within the caller's transaction (results as addDevice; nothing committed and,
  // on failure, nothing rolled back) and sets `announce` to what addDeviceNotify would send, to be
  // called once the caller has committed.
  virtual int registerDevice(DbConnection* conn, TDevice& device, const RegistrationReads& /*reads*/,
                             std::function<void()>& announce) {
    const int added = addDevice(conn, device);
    if (added == 1)
      announce = [this, conn, oui = device.OUI, serial = device.serialNumber] { addDeviceNotify(conn, oui, serial); };
    return added;
  }
  // Stores the device (`asRead`: its record as read in this session): only what an Inform always
  // changes when nothing else differs, so that an operator's change made meanwhile stands.
  virtual int updateDevice(DbConnection* conn, TDevice& device, const TDevice& asRead) = 0;
  // Binds the device to the CPE authentication user its CPE proved, within the caller's transaction
  // (its update commits it), if it still holds the user that was read (TDevice::bindAuthUser): 1 bound,
  // 0 another session bound it meanwhile (`holder`: to whom), -1 failed.
  virtual int bindAuthUser(DbConnection* /*conn*/, int /*deviceId*/, int /*fromUserId*/, int /*toUserId*/,
                           int* /*holder*/) {
    return 1;
  }
  virtual void addDeviceNotify(DbConnection* conn, const std::string& oui, const std::string& serial) = 0;
  virtual void updateDeviceNotify(DbConnection* conn, const std::string& oui, const std::string& serial) = 0;

  virtual int queryAllDevicePoll(DbConnection* conn, std::vector<DevicePollData>& list) = 0;
  virtual int updateDeviceStatusForID(DbConnection* conn, int id, int status) = 0;
  virtual int queryDeviceStatus(DbConnection* conn, int id, DeviceStatusData& data) = 0;
  virtual int queryDeviceRequestURLForID(DbConnection* conn, int id, ConnectionData& data) = 0;

  virtual int getInitialRpcOperator(DbConnection* conn, const std::string& oui, const std::string& serial,
                                    std::vector<TRpcOperatorData>& list) = 0;
  // 1 and method filled when the operator RPC exists, 0 when it does not, -1 when the read failed.
  virtual int queryRpcOperatorMethod(DbConnection* conn, int id, std::string& method) = 0;
  // 1 stored (or the operator RPC is gone); 0 failed.
  virtual int updateRpcOperatorResult(DbConnection* conn, int id, const std::string& resultText) = 0;
  // Ends the operator RPC as done, or as failed (its result text then holds the reason): 1 ended, 0
  // failed or gone.
  virtual int rpcOperatorComplete(DbConnection* conn, int id, bool failed) = 0;

  virtual int getDaignoseParam(DbConnection* conn, const std::string& oui, const std::string& serial,
                               std::vector<TDiagnoseParam>& list) = 0;
  virtual void daignoseComplete(DbConnection* conn, const TDiagnoseResult& result, int deviceId) = 0;
  // The device took the test's start; or it never ran (the CPE's Fault to its start, or the reason with code 0).
  virtual void diagnoseTaken(DbConnection* conn, int id, int deviceId) = 0;
  virtual void diagnoseFailed(DbConnection* conn, int id, int deviceId, int faultCode, const std::string& reason) = 0;

  // A note of the device's interactions (`operationType` a NoteType): 1 written, 0 failed.
  virtual int addInteractionNote(DbConnection* conn, int deviceId, int operationType, const std::string& text) = 0;
  // True when the records live in the modules' tables, where PendingWorkSource::anythingPending looks.
  virtual bool inModuleTables() const { return false; }
};

class PendingWorkSource {
 public:
  virtual ~PendingWorkSource() = default;
  // 1 when the query ran; 0 on failure.
  virtual int getProvisionContent(DbConnection* conn, int deviceId, std::vector<TConfigContent>& items) = 0;
  virtual int getProvisionSoftware(DbConnection* conn, int deviceId, std::vector<TConfigSoftware>& items) = 0;
  virtual int getBackupDevice(DbConnection* conn, int deviceId, std::vector<TBackupDevice>& items) = 0;
  // One cheap look before the per-kind queries: the PendingWork kinds the registered device may have
  // pending (deploy, backup, operator RPC, diagnostics, monitor); 0 when it surely has none of them,
  // kWorkAny when it cannot tell. Operator RPCs and diagnostics are looked for in the inventory
  // module's tables. A kind left out has nothing its query would find.
  virtual int anythingPending(DbConnection*, int) { return kWorkAny; }
  // The deploy and backup work of one device at once (kinds kWorkDeploy and kWorkBackup of `kinds`),
  // each list as its own query gives it: 1 when it ran, 0 on failure.
  virtual int getProvisionWork(DbConnection* conn, int deviceId, int kinds, std::vector<TConfigContent>& content,
                               std::vector<TConfigSoftware>& software, std::vector<TBackupDevice>& backups) {
    int ran = 1;
    if ((kinds & kWorkDeploy) && getProvisionContent(conn, deviceId, content) == 0) ran = 0;
    if ((kinds & kWorkBackup) && getBackupDevice(conn, deviceId, backups) == 0) ran = 0;
    if ((kinds & kWorkDeploy) && getProvisionSoftware(conn, deviceId, software) == 0) ran = 0;
    return ran;
  }

  // Marks a task started: running (STATUS 1) unless suspended; a deploy task keeps its first STARTTIME,
  // a backup task gets a new one. The task's state from then on is what its rows say.
  virtual void markDeployTaskRunning(DbConnection* conn, int taskId, long long now) = 0;
  virtual void markBackupTaskRunning(DbConnection* conn, int taskId, long long now) = 0;
  // The device's finish status of a task with the CPE's fault (0 and "": none) and, for work of several
  // RPCs that failed, how many of them succeeded of how many (0 and 0: not told): 1 written, 0 failed.
  virtual int updateDeviceDeployStatus(DbConnection* conn, int taskId, int deviceId, int finishStatus, int faultCode,
                                       const std::string& faultString, int linesApplied, int lineCount) = 0;
  virtual int updateDeviceBackupStatus(DbConnection* conn, int taskId, int deviceId, int finishStatus, int faultCode,
                                       const std::string& faultString, int linesApplied, int lineCount) = 0;
  // Transfers accepted with Status 1 and waiting for the CPE's report (see transfer_wait.h).
  virtual int addTransferWait(DbConnection* conn, int deviceId, const std::string& commandKey, int taskKind,
                              int taskId, long long since) = 0;
  virtual int ageTransferWaits(DbConnection* conn, long long seconds) = 0;
  virtual int queryTransferWaits(DbConnection* conn, int deviceId, long long longestWait,
                                 std::vector<std::pair<int, int>>& tasks) = 0;
  // 1 stored; 2 nothing waits under the key; 0 on failure.
  virtual int finishTransfer(DbConnection* conn, int deviceId, const std::string& commandKey, int faultCode,
                             const std::string& faultString) = 0;
  // A report of the task's transfer that no wait holds: 1 stored; 2 the device's row stands; 0 on failure.
  virtual int finishUnwaitedTransfer(DbConnection* conn, int deviceId, int taskKind, int taskId, int faultCode,
                                     const std::string& faultString) = 0;
  // 1 and the task's DESCRIPTION when it exists.
  virtual int deployTaskDescription(DbConnection* conn, int taskId, std::string& description) = 0;
  virtual int backupTaskDescription(DbConnection* conn, int taskId, std::string& description) = 0;
};

// The modules' services as far as they are part of this build.
std::unique_ptr<DeviceInventory> makeModuleInventory();
std::unique_ptr<PendingWorkSource> makeModuleWorkSource();
