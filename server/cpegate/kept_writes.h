#pragma once
// How an outcome of the CPE is stored: an operator RPC's result (with its device's status after a
// Reboot or FactoryReset, the interaction note and its completion), a task's device row, a transfer's
// wait for its TransferComplete. An operator RPC's outcome takes several steps, each written once: a
// try after a failure between them writes only those not written yet (no second note, no second push).
#include "server/cpegate/kept_outcomes.h"
#include "server/cpegate/ports.h"

// The steps of an operator RPC's outcome (KeptOutcome::stepsDone).
enum OperatorOutcomeStep {
  kStepResult = 1,    // its result text
  kStepStatus = 2,    // the device's status after a Reboot or FactoryReset, and the push of it
  kStepNote = 4,      // the interaction note
};

// Stores the outcome on the connection: true once it holds (also when its operator RPC is gone).
bool write_kept_outcome(DeviceInventory& inventory, PendingWorkSource& work, DbConnection* conn, KeptOutcome& outcome);

// A task row the database refused the CPE's outcome for good (`refused`), noted where the task's state
// is derived from (the task then says a device's outcome could not be written); the note goes once the
// row took it. Other outcomes note nothing.
void note_unwritten_outcome(DbConnection* conn, const KeptOutcome& outcome, bool refused, const std::string& why);
