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
  kLogSystemParam = 60019,
  kLogUnknownLogin = 60020,
  kLogDeleteCpeUserUnbinding = 60021,  // the deletion with the count of devices it leaves without a user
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
// The same reasons for a record that stands for several refused logins: their count follows.
enum OperLogCountedReason : int {
  kReasonUnknownOperatorCounted = 63460,
  kReasonWrongPasswordCounted = 63461,
  kReasonAlreadyOnlineCounted = 63462,
  kReasonAddressRefusedCounted = 63463,
  kReasonLoginPausedCounted = 63464,
  // Counted by the login name, from any address.
  kReasonWrongPasswordCountedByName = 63465,
  kReasonAlreadyOnlineCountedByName = 63466,
  kReasonAddressRefusedCountedByName = 63467,
  kReasonLoginPausedCountedByName = 63468,
  kReasonChangedMeanwhile = 65020,
};

// One record of a change by the acting operator: the description's text id and arguments; the
// reason's text id on failure.
using qarv::modules::writeOperLog;
// The reason of a change's result code: 1 none; -1 the name exists; 2 not found; changed meanwhile
// (change_mark.h); else `otherwise`.
int reasonOf(int result, int otherwise);

// The login's record: the login name asked for, the client's address, and the outcome by the
// login's result code (1 granted; 2 unknown operator, 3 wrong password, 5 online elsewhere,
// 6 address refused, else a database failure). A name that no operator has is not written: it may
// be a password typed into the wrong box.
// `refusals` above one: the record stands for that many refusals of the address (`byName`: of the
// login name) and reason since the last one, and says so.
void writeLoginOperLog(DbConnection* conn, const Request& req, const std::string& login, int loginResult,
                       long refusals = 1, bool byName = false);

// Refused logins come in floods (guessing), so they leave records as other refusals do: one a minute
// per address and reason, with the count. The first few refusals of an operator's name within the
// lock time keep a record each, where an operator looks for them; its further ones count per name
// and reason, whatever the address (a name guessed from thousands of addresses leaves a record a
// minute, not one an address). Whether this refusal of `login` (`named`: a name some operator has) is
// recorded and logged; `refusals` then receives how many it stands for, and `byName` whether they
// were counted by the name.
inline constexpr int kOwnRecordsPerName = 10;
bool recordThisRefusedLogin(const std::string& login, bool named, const std::string& address, int loginResult,
                            long& refusals, bool& byName);

// Names for the records, "#id" when none is stored under the id.
std::string operatorLoginOf(DbConnection* conn, int id);
std::string operGroupNameOf(DbConnection* conn, int id);
std::string accessListNameOf(DbConnection* conn, int id);
std::string cpeUserNameOf(DbConnection* conn, int id);
std::string sessionLoginOf(DbConnection* conn, int sessionId);

}  // namespace admin
