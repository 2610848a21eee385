#pragma once
// The system parameters: one record, stored as the single row of t_system_param.

#include <string>

#include "platform/datavault/datavault.h"
#include "platform/toolbelt/passwordstore.h"
#include "server/modules/common/change_mark.h"

namespace admin {

struct SystemParam {
  int operatorIdle = 30;       // minutes without input before the client locks
  int operSame = 0;            // 0: one operator may be logged in more than once at the same time; 1: not
  int heartTime = 20;          // keep-alive interval of the clients, seconds
  int fileStatus = 0;          // file server: 0 on, 1 off
  std::string fileIP = "0.0.0.0";
  int filePort = 9090;
  int fileMode = 0;            // 0 none, 1 Basic, 2 Digest
  std::string fileUserName = "admin";
  std::string filePassword;
  int statusPoll = 5;          // minutes
  int configPoll = 60;         // minutes
  int cycleNotifyTime = 300;   // seconds
  std::string connUserName;
  std::string connPassword;
  int autoAddCpe = 0;          // 0: CPEs that the inventory does not hold are added; 1: not
  int passStatus = 1;
  std::string generalPassword;
  int modifySeq = 0;           // change counter (change_mark.h)
};

// Longest text of a parameter as stored (passwords: the longest the protected form takes).
inline constexpr int kParamUserChars = 30;
inline constexpr int kParamPasswordChars = PASSWORD_STORE_MAX_PLAIN;

// The stored record, passwords in plain; the defaults above when no row was stored yet. False when
// the query failed.
bool loadSystemParam(DbConnection* conn, SystemParam& param);
// Stores the record (row ID 1), passwords protected, committed, as the change of `modifier` at `time`
// of the record read with change counter `seq` (execChange, change_mark.h): 1 stored, kChangedMeanwhile
// (who and when in `mark`), 0 failure (also when a password cannot be protected).
int storeSystemParam(DbConnection* conn, const SystemParam& param, int seq, const std::string& modifier,
                     long long time, qarv::modules::ChangeMark& mark);
// Whether the record lies within what the system-parameter form allows; the field at fault
// otherwise (for the log).
bool validSystemParam(const SystemParam& param, std::string* fault = nullptr);

}  // namespace admin
