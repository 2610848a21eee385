#pragma once
// The steps of an Inform (inform.cpp runs them in order), each in a file of its own:
//   inform_parameters.cpp  the Inform's parameters taken into the device's record
//   wake_address.cpp       where a known device is woken, and the wake pair a CPE is given
//   inform_proof.cpp       the credential check, the binding's and the check's rows, the refusal trace
//   known_device.cpp       the row of a stored device (and its binding to the user its CPE proved)
//   registration.cpp       a new device registered, at once or on its CPE's proof
// Who must prove a pair is who_proves.cpp's; the users' rows are cpe_auth_users.cpp's.
#include <string>

#include "server/cpegate/cpe_auth.h"
#include "server/cpegate/ports.h"
#include "server/cpegate/remembered_users.h"
#include "server/cpegate/session_work.h"

class CwmpEndpoint;
struct NewDeviceSettings;

namespace cpegate::inform {

constexpr int kAuthCheckReasonText = 65009;  // matches no CPE authentication user

// What the Inform's one combined read found.
struct InformReads {
  int found = -1;  // 1: the device is stored (`device` holds it); 0: it is new
  TDevice device;
  int pending = kWorkAny;  // what the device has queued (PendingWork)
  NewDeviceFacts facts;    // whether the type is stored only on a boot (its users moved to `users`)
  CpeUsers users;          // the users the read found, shared with the memory of them, never copied
  // Users exist today: their check is asked and logged.
  bool usersExist() const { return users && !users->empty(); }
};

// ---- who must prove a pair (who_proves.cpp) ----
// Every CPE must prove its pair, known without a read: the mode says so, or users were seen a moment ago.
bool mustProve(CwmpEndpoint& ep);

// ---- the Inform's parameters (inform_parameters.cpp) ----
// The root object of the CPE's data model: "Device." when its Inform names TR-181 parameters.
std::string rootOf(const inform_struct& inform);
// Takes the Inform's parameters into the record; true when a stored value changed.
bool applyParameters(const inform_struct& inform, TDevice& device, HostData& session);

// ---- where a device is woken (wake_address.cpp) ----
// Whether an Inform from the gate's peer may move the known device's wake address (see there).
bool wakeMayMove(const InformGate& gate, const HostData& session, const std::string& storedUrl,
                 const std::string& newUrl, bool proofsAsked);
// Remembers the counted address the device informed from with its wake address taken.
void noteWakeFrom(const HostData& session, const std::string& peer);
// The device record's wake pair, given to its CPE in this session (see there).
void offerWakePair(HostData& session, const TDevice& device);

// ---- the credential check and its rows (inform_proof.cpp) ----
// The user a stored device is bound to, while that user exists; nullptr when none.
const TCPEAuthParam* boundUser(const InformReads& reads);
CpeCheck checkCredentials(const CwmpSettings& settings, const InformGate& gate, const InformReads& reads,
                          HostData& session);
// The check's operation-log row; with `commit` false within the caller's transaction. `failReason`: of a
// row that did not pass.
void writeCheckLog(DbConnection* conn, const HostData& session, bool passed, bool commit = true,
                   const std::string& failReason = std::to_string(kAuthCheckReasonText));
// The row of a device taking the user its CPE proved, within the caller's transaction.
void writeBindLog(DbConnection* conn, const HostData& session, const InformGate& gate, int hadUserId);
// The refusal's trace, in `answer`: the rest of its address's hold (withheldMs, 0: none) when it is to be
// answered as withheld, and whether its row is written already (recorded).
void noteRefused(CwmpEndpoint& ep, DbConnection* conn, const HostData& session, CpeCheck check,
                 const InformGate& gate, const InformReads& reads, InformAnswer& answer);

// ---- the device's row (known_device.cpp, registration.cpp) ----
InformOutcome updateKnown(CwmpEndpoint& ep, DbConnection* conn, const inform_struct& inform, HostData& session,
                          const InformGate& gate, InformReads& reads);
InformOutcome registerNew(CwmpEndpoint& ep, DbConnection* conn, const inform_struct& inform, HostData& session,
                          const InformGate& gate, InformReads& reads);
// An Inform whose credentials were never checked (InformGate::unchecked): a session without a device
// and without work where the device is still not stored and still none is added; else challenged, as
// a failed check is, nothing of the device touched.
InformOutcome meetUnchecked(CwmpEndpoint& ep, HostData& session, const InformReads& reads);

// Nothing of a session is acknowledged that was not stored: a database that fails is reported as such
// and the CPE is asked to inform again (inform.cpp).
InformOutcome databaseFailed(CwmpEndpoint& ep, DbConnection* conn, const HostData& session, const InformGate& gate,
                             const char* step);

}  // namespace cpegate::inform
