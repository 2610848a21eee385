#pragma once
// RPC operations that operators queue for a device (t_rpc_operator). The CWMP endpoint sends the pending
// ones in the device's next session and writes each answer back; the operator who queued it gets the
// result pushed (2/6/6).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"

// STATUS of an operation.
enum { RPC_OPERATOR_PENDING = 0, RPC_OPERATOR_DONE = 1, RPC_OPERATOR_FAILED = 2 };
// The status of a push that tells an operation waits because its CPE could not be woken; never stored
// (the row stays RPC_OPERATOR_PENDING).
constexpr int kRpcOperatorNotWokenPush = 3;

// A pending operation as the CWMP endpoint sends it.
struct TRpcOperatorData {
  int id = 0;
  int deviceId = 0;
  std::string method;
  std::vector<std::string> parameters;  // the method's arguments, in the order the request takes them
  int status = 0;
  std::string resultText;
};

class TRpcOperator {
 public:
  static constexpr size_t kResultChars = 1023;

  int id = 0;
  int deviceId = 0;
  std::string method;
  std::string parameterList;  // as the operator's client wrote it
  int status = 0;
  std::string resultText;
  std::string operatorName;     // login of the operator who queued it
  std::string operatorAddress;  // address of that operator's client
  int64_t createTime = 0;
  // The operation-log record of its queueing (see linkOperLog); 0 none.
  int operLogId = 0;
  int64_t operLogTime = 0;

  // Stores a new pending operation and sets id: 1; 0 on failure.
  int addRpcOperator(DbConnection* conn);
  // 1 and the record filled for the operation with this record's id; 0 when not found.
  int queryForRpcOperatorID(DbConnection* conn);
  // Stores the result text (cut to kResultChars characters): 1; 0 on failure.
  int updateRpcOperatorResult(DbConnection* conn);
  // Remembers the operation-log record of the queueing, into which a CPE's refusal is written when
  // the operation fails: 1; 0 on failure.
  int linkOperLog(DbConnection* conn, int logId, int64_t logTime);

  // 1 when the operation with this id was deleted; 0 when none has it or the delete failed. One still
  // pending is withdrawn: the log record of its queueing then says it was not carried out.
  static int deleteRpcOperator(DbConnection* conn, int id);
};

// Appends the pending operations of the device, oldest first. An operation whose method or parameters
// cannot be sent is completed as failed with the reason (and its operator told) instead. 1; 0 on failure.
int getInitialRpcOperator(DbConnection* conn, std::string oui, std::string serialNumber,
                          std::vector<TRpcOperatorData>& list);
// Marks the operation done (or failed) and pushes its result to the operator who queued it: 1; 0 when
// not found. A failure is also written into the operation-log record of its queueing, which said
// "succeeded" while the operation waited for the CPE.
int rpcOperatorComplete(DbConnection* conn, int id, bool failed = false);
// Its CPE could not be woken (why: the connection request's failure): while the operation waits
// without a result, its RESULT says so ("not woken: <why>") until the CPE's session writes the
// outcome, and its operator is told by a push of status kRpcOperatorNotWokenPush with why as the
// result text. 1 when it was still waiting; 0 otherwise.
int rpcOperatorNotWoken(DbConnection* conn, int id, const std::string& why);
