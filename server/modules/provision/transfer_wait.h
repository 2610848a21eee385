#pragma once
// Transfers (Download, Upload) that a CPE accepted with Status 1 and has not reported yet: the
// device's row of the task stays pending until the CPE's TransferComplete with the same CommandKey
// decides it. A waiting transfer is not sent again. Every function takes the caller's connection and
// returns 0 at once without one.

#include <string>
#include <utility>
#include <vector>

#include "platform/datavault/datavault.h"

// Kinds of task whose device rows a transfer finishes (the same numbers as the endpoint's).
enum TransferTaskKind { kTransferConfigTask = 2, kTransferSoftwareTask = 3, kTransferBackupTask = 4 };

// Records the accepted transfer (a repeated key replaces the earlier record and its wait): 1; 0 on
// failure. `since`: the wall-clock time, kept for the record; the wait itself is measured by
// ageTransferWaits.
int addTransferWait(DbConnection* conn, int deviceId, const std::string& commandKey, int taskKind, int taskId,
                    long long since);

// Every waiting transfer has waited `seconds` longer (time measured by the caller's steady clock, so
// that a step of the wall clock changes no wait): 1; 0 on failure.
int ageTransferWaits(DbConnection* conn, long long seconds);

// The (task kind, task id) pairs of the device's transfers that have waited less than `longestWait`
// seconds (an older one whose report never came is sent again): 1; 0 on failure.
int queryTransferWaits(DbConnection* conn, int deviceId, long long longestWait, std::vector<std::pair<int, int>>& tasks);

// The CPE reported the transfer of commandKey (faultCode 0: it succeeded). Folds the outcome into the
// device's finish status of the task: a failure fails it at once and keeps the fault code and text
// with the row; a success finishes it once no other transfer of the task is waiting. The record is
// removed in the same commit.
// 1 stored; 2 no transfer of the device waits under that key (nothing to store); 0 on failure.
int finishTransfer(DbConnection* conn, int deviceId, const std::string& commandKey, int faultCode,
                   const std::string& faultString = {});

// The CPE reported a transfer of the task that no wait holds (its answer to the Download or Upload could
// not be read, or its session ended before it): the report is that transfer's outcome. It decides the
// device's row when the transfer was the row's one piece of work and nothing else decided it (the row is
// pending, or failed without a Fault of the CPE, as an unreadable answer fails it), as finishTransfer
// folds a waited one. 1 stored; 2 the row stands (or there is none); 0 on failure.
int finishUnwaitedTransfer(DbConnection* conn, int deviceId, int taskKind, int taskId, int faultCode,
                           const std::string& faultString = {});
