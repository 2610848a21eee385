#pragma once
// One outcome of a CPE kept because its write failed (kept_outcomes.h), as the journal stores it.
#include <string>

struct KeptOutcome {
  enum Kind {
    kOperatorResult = 0,  // an operator RPC's result: ok, text
    kTaskRow = 1,         // a task's device row: finish, code, text, linesApplied, lineCount
    kTransferWait = 2     // a transfer the CPE accepted for later: key, since
  };
  int kind = kOperatorResult;
  int deviceId = 0;
  std::string deviceKey;
  int taskKind = 0;  // TaskKind of a task row or a transfer; 0 for an operator RPC
  int ownerId = 0;   // the operator RPC's or the task's id
  std::string what;  // the RPC and its owner, for the log ("SetParameterValues of operator RPC 41")
  bool ok = false;
  int finish = 0, code = 0, linesApplied = 0, lineCount = 0;
  std::string text;
  std::string key;
  long long since = 0;
  int stepsDone = 0;  // the steps of an outcome of several that are written already (kept_writes.h)
  unsigned long long serial = 0;  // set when kept
  // The database refused it for good: its work is not given to the device again while it refuses (it is
  // tried again at the device's sessions), and it is not counted to the bound.
  bool refused = false;
  bool asideDue = false;  // refused, and the file beside did not take it yet
};
