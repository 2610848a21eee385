/*
 * Loads, stores and checks the one row of system parameters. Passwords are plain in the record and
 * protected in the row, so loading and storing convert them on the way. Storing hands the change
 * counter to execChange, which detects that someone else saved in between. Neither loading nor
 * storing checks ranges: the caller runs validSystemParam first. Loading leaves its read
 * transaction open, and the callers end it with a rollback.
 */
#include "server/modules/admin/system_param_store.h"

#include "platform/datavault/bind.h"
#include "platform/toolbelt/passwordstore.h"
#include "platform/toolbelt/tcpport.h"
#include "server/modules/admin/ipv4.h"

namespace admin {

namespace {

// Passwords the server uses again are kept in the protected form of the settings files; rows
// written before that hold them in the clear and read as they stand.
std::string passwordOfColumn(DbConnection* conn, int column) {
  return toolbelt::passwordFromStoredOrClear(db_field_text(conn, column));
}

// Stops at the first password that cannot be protected, so the three outputs are usable only when
// this returns true.
bool protectedPasswords(const SystemParam& p, std::string& file, std::string& conn, std::string& general) {
  auto protect = [](const std::string& plain, std::string& stored) {
    // An empty password is stored as empty text and never reaches the protection call.
    if (plain.empty()) {
      stored.clear();
      return true;
    }
    return toolbelt::passwordToStored(plain, stored);
  };
  return protect(p.filePassword, file) && protect(p.connPassword, conn) && protect(p.generalPassword, general);
}

}  // namespace

bool loadSystemParam(DbConnection* conn, SystemParam& p) {
  if (db_query(conn,
               "SELECT OPERATORIDLE, OPERSAME, HEARTTIME, FILESTATUS, FILEIP, FILEPORT, FILEMODE, FILEUSERNAME,"
               " FILEPASSWORD, STATUSPOLL, CONFIGPOLL, CYCLENOTIFYTIME, CONNUSERNAME, CONNPASSWORD, AUTOADDCPE,"
               " PASSSTATUS, GENERALPASSWORD, MODIFYSEQ FROM t_system_param WHERE ID = 1") != 0)
    return false;
  // No row is not an error: the record keeps what the caller put in, which for a fresh SystemParam
  // is its defaults.
  if (db_move_next_row(conn) != 0) return true;
  // Field numbers start at 1 and follow the order of the SELECT list, so FILEPASSWORD, ninth
  // there, is field 9. A column added in the middle shifts all the numbers after it.
  p.operatorIdle = db_field_int(conn, 1);
  p.operSame = db_field_int(conn, 2);
  p.heartTime = db_field_int(conn, 3);
  p.fileStatus = db_field_int(conn, 4);
  p.fileIP = db_field_text(conn, 5);
  p.filePort = db_field_int(conn, 6);
  p.fileMode = db_field_int(conn, 7);
  p.fileUserName = db_field_text(conn, 8);
  p.filePassword = passwordOfColumn(conn, 9);
  p.statusPoll = db_field_int(conn, 10);
  p.configPoll = db_field_int(conn, 11);
  p.cycleNotifyTime = db_field_int(conn, 12);
  p.connUserName = db_field_text(conn, 13);
  p.connPassword = passwordOfColumn(conn, 14);
  p.autoAddCpe = db_field_int(conn, 15);
  p.passStatus = db_field_int(conn, 16);
  p.generalPassword = passwordOfColumn(conn, 17);
  // This counter goes out with the record and comes back as `seq` when the form is saved.
  p.modifySeq = db_field_int(conn, 18);
  return true;
}

int storeSystemParam(DbConnection* conn, const SystemParam& p, int seq, const std::string& modifier, long long time,
                     qarv::modules::ChangeMark& mark) {
  std::string filePassword, connPassword, generalPassword;
  // Fails before any statement is sent, so the row stays as it was.
  if (!protectedPasswords(p, filePassword, connPassword, generalPassword)) return 0;
  // The 17 placeholders are filled by position, so the SET list and the arguments after `mark`
  // must keep the same order. The counter compared is `seq`; p.modifySeq is not used here.
  return qarv::modules::execChange(
      conn, {"t_system_param", 1, seq, modifier, time},
      "OPERATORIDLE = ?, OPERSAME = ?, HEARTTIME = ?, FILESTATUS = ?, FILEIP = ?, FILEPORT = ?, FILEMODE = ?,"
      " FILEUSERNAME = ?, FILEPASSWORD = ?, STATUSPOLL = ?, CONFIGPOLL = ?, CYCLENOTIFYTIME = ?, CONNUSERNAME = ?,"
      " CONNPASSWORD = ?, AUTOADDCPE = ?, PASSSTATUS = ?, GENERALPASSWORD = ?",
      mark, p.operatorIdle, p.operSame, p.heartTime, p.fileStatus, p.fileIP, p.filePort, p.fileMode, p.fileUserName,
      filePassword, p.statusPoll, p.configPoll, p.cycleNotifyTime, p.connUserName, connPassword, p.autoAddCpe,
      p.passStatus, generalPassword);
}

// Checks the fields in order and stops at the first one out of range, so `fault` names one field
// even when several are wrong, and is left untouched when the record passes.
bool validSystemParam(const SystemParam& p, std::string* fault) {
  auto bad = [fault](const char* field) {
    if (fault) *fault = field;
    return false;
  };
  // Both bounds are allowed: a heartTime of 2 or 60 passes, 1 or 61 does not.
  auto within = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  if (!within(p.operatorIdle, 1, 1800)) return bad("operatorIdle");
  if (!within(p.operSame, 0, 1)) return bad("operSame");
  if (!within(p.heartTime, 2, 60)) return bad("heartTime");
  if (!within(p.fileStatus, 0, 1)) return bad("fileStatus");
  if (!parseDottedIpv4(p.fileIP)) return bad("fileIP");
  if (!within(p.filePort, toolbelt::kTcpPortLowest, toolbelt::kTcpPortHighest)) return bad("filePort");
  if (!within(p.fileMode, 0, 2)) return bad("fileMode");
  // size() counts bytes, not letters: 16 letters of two bytes each make 32 and are refused against
  // the limit of 30.
  if (p.fileUserName.size() > kParamUserChars) return bad("fileUserName");
  if (p.filePassword.size() > kParamPasswordChars) return bad("filePassword");
  if (!within(p.statusPoll, 1, 1500)) return bad("statusPoll");
  if (!within(p.configPoll, 1, 1500)) return bad("configPoll");
  if (!within(p.cycleNotifyTime, 1, 86400)) return bad("cycleNotifyTime");
  if (p.connUserName.size() > kParamUserChars) return bad("connUserName");
  if (p.connPassword.size() > kParamPasswordChars) return bad("connPassword");
  if (!within(p.autoAddCpe, 0, 1)) return bad("autoAddCpe");
  if (!within(p.passStatus, 0, 1)) return bad("passStatus");
  if (p.generalPassword.size() > kParamPasswordChars) return bad("generalPassword");
  return true;
}

}  // namespace admin
