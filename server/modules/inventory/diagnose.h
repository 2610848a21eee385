#pragma once
// IP-ping diagnostics that operators ask for (t_device_diagnose). A test is pending until the CWMP
// endpoint starts it in a session of the device, requested until the device reports its results, then
// complete; the operator who asked gets the result pushed (2/5/6).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"

enum { DIAGNOSE_PENDING = 0, DIAGNOSE_REQUESTED = 1, DIAGNOSE_COMPLETE = 2, DIAGNOSE_FAILED = 3 };

// A test as the CWMP endpoint starts it.
struct TDiagnoseParam {
  int id = 0;
  std::string interfaceName;  // "LAN interface" or "WAN interface"
  std::string host;
  int numberOfRepetitions = 0;
  int timeout = 0;  // ms
  int dataBlockSize = 0;
  int dscp = 0;
};

// The results the device reported.
struct TDiagnoseResult {
  int diagnoseId = 0;  // the test's id; 0: the test last started on the device
  int successCount = 0;
  int failureCount = 0;
  int averageResponseTime = 0;  // ms
  int minimumResponseTime = 0;
  int maximumResponseTime = 0;
  bool failed = false;  // the device ended the test in an error state: no counts
};

// One test with its results, as stored.
struct DeviceDiagnose {
  int id = 0;
  std::string interfaceName;
  std::string host;
  int numberOfRepetitions = 0;
  int timeout = 0;
  int dataBlockSize = 0;
  int dscp = 0;
  int deviceId = 0;
  TDiagnoseResult result;
  int status = DIAGNOSE_PENDING;
  std::string operatorName;
  std::string operatorAddress;
};

// Stores a new pending test and sets its id: 1; 0 on failure.
int addDiagnose(DbConnection* conn, DeviceDiagnose& test);
// 1 and the test filled; 0 when not found.
int queryDiagnose(DbConnection* conn, int id, DeviceDiagnose& test);
// 1 when the test was deleted; 0 when none has the id or the delete failed.
int deleteDiagnose(DbConnection* conn, int id);

// Appends the device's oldest pending test, if any. It stays pending until the device takes it
// (diagnoseTaken), so a start whose session ended before the device's answer is handed out again. One
// test at a time: the device has one set of diagnostics parameters, so a second test would overwrite
// the first; nothing is handed out while a test requested in the last two minutes awaits its results.
// 1; 0 on failure.
int getDaignoseParam(DbConnection* conn, std::string oui, std::string serialNumber, std::vector<TDiagnoseParam>& list);
// The device took the test's start: it is requested from now on. 1; 0 when it is not pending or the write failed.
int diagnoseTaken(DbConnection* conn, int id, int deviceId);
// The test never ran: the device refused its start (its Fault's code and text) or the start failed for
// the reason (code 0). It ends failed, with ENDTIME and the reason kept (cut to 256 characters), and
// nothing is pushed. 1; 0 when it was over already or the write failed.
int diagnoseFailed(DbConnection* conn, int id, int deviceId, int faultCode, const std::string& reason);
// Stores the results of the device's requested test (the one named by result.diagnoseId, else the last
// requested) and pushes them to the operator who asked: 1; 0 when the device has no requested test. A
// failed test is stored failed, without counts, and nothing is pushed: the operator's wait runs out.
int daignoseComplete(DbConnection* conn, TDiagnoseResult result, int deviceId);
