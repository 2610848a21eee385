#pragma once
// The administration module's operation-log records: one per operator change (operators, their
// rights and access lists, operator groups, CPE users, system parameters, sessions ended, passwords)
// and one per login, granted or refused.
// Easy to get wrong: a record is written after the change was committed or rolled back (the writer
// commits), and a login has no acting operator yet, so its record names the login name asked for.
#include <string>

#include "server/modules/admin/frame.h"

namespace admin {

// Language text ids of the descriptions.
enum OperLogText : int {
  kLogLogin = 60001,
  kLogAddOperator = 60002,
  kLogModifyOperator = 60003,
  kLogDeleteOperator = 60004,
  kLogModifyPassword = 60005,
  kLogEndSession = 60006,
  kLogOperatorRights = 60007,
  kLogAddAccessList = 60008,
  kLogModifyAccessList = 60009,
  kLogDeleteAccessList = 60010,
  kLogOperatorAccessLists = 60011,
  kLogAddGroup = 60012,
  kLogModifyGroup = 60013,
  kLogDeleteGroup = 60014,
  kLogGroupRights = 60015,
  kLogAddCpeUser = 60016,
  kLogModifyCpeUser = 60017,
  kLogDeleteCpeUser = 60018,
  kLogSystemParam = 60019,
  kLogUnknownLogin = 60020,
};

// Failure reasons beside the modules' common ones (65003 saving, 65004 updating, 65005 deleting
// failed, 65008 the name exists).
enum OperLogReason : int {
  kReasonNotFound = 65013,
  kReasonUnknownOperator = 65014,
  kReasonWrongPassword = 65015,
  kReasonAlreadyOnline = 65016,
  kReasonAddressRefused = 65017,
  kReasonInUse = 65018,
  kReasonLoginPaused = 65019,
};

// One record of a change by the acting operator: the description's text id and arguments; the
// reason's text id on failure.
using qarv::modules::writeOperLog;
// The reason of a change's result code: 1 none; -1 the name exists; 2 not found; else `otherwise`.
int reasonOf(int result, int otherwise);

// The login's record: the login name asked for, the client's address, and the outcome by the
// login's result code (1 granted; 2 unknown operator, 3 wrong password, 5 online elsewhere,
// 6 address refused, else a database failure). A name that no operator has is not written: it may
// be a password typed into the wrong box.
void writeLoginOperLog(DbConnection* conn, const Request& req, const std::string& login, int loginResult);

// Names for the records, "#id" when none is stored under the id.
std::string operatorLoginOf(DbConnection* conn, int id);
std::string operGroupNameOf(DbConnection* conn, int id);
std::string accessListNameOf(DbConnection* conn, int id);
std::string cpeUserNameOf(DbConnection* conn, int id);
std::string sessionLoginOf(DbConnection* conn, int sessionId);

}  // namespace admin
