#pragma once
// The operation log: one record per operator change (and per CPE credential check), written into
// the table of the record's month, "t_operate_note%d%02d" (year, month), created when missing.
// The month is that of OPERTIME in UTC, the same rule that the readers of the log use.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/datavault/datavault.h"

// MODULEID of the writers (the module's packet number plus one).
enum {
  OPERLOG_MODULE_ADMIN = 2,
  OPERLOG_MODULE_INVENTORY = 3,
  OPERLOG_MODULE_PROVISION = 4,
  OPERLOG_MODULE_TELEMETRY = 6,
  OPERLOG_MODULE_CWMP = 7
};

class GOperLog {
 public:
  // Column widths in characters; longer texts are cut to them when written.
  static constexpr size_t kOperatorChars = 30;
  static constexpr size_t kIpAddressChars = 50;
  static constexpr size_t kOperDescChars = 256;
  static constexpr size_t kFailReasonChars = 512;

  int ID = 0;                // id of the stored row; 0 until addOperLog succeeds
  std::string OPERATOR;      // login name; "<system>" for the CWMP endpoint
  std::string IPADDRESS;     // dotted IPv4 text of the operator; "*" for the CWMP endpoint
  int MODULEID = 0;          // OPERLOG_MODULE_*
  int64_t OPERTIME = 0;      // seconds since 1970-01-01 UTC; 0: now, at writing
  std::string OPERDESC;      // text-id form, see textId
  int RESULT = 0;            // 1 success, 0 failure
  std::string FAILREASON;    // text-id form; empty on success

  // Table of this record's month (of now while OPERTIME is 0).
  std::string tableName() const;
  // Table of the UTC month of a time.
  static std::string tableNameFor(int64_t time);

  // Creates this record's month table when missing, on a connection of its own to the same database
  // (so that the caller's open transaction is neither committed nor rolled back); a failure is not
  // reported.
  void createTable(DbConnection* conn) const;
  // Stores the record (OPERTIME 0 becomes now) and commits. 1 stored, ID set; 0 not stored
  // (also for a null connection), rolled back, ID left 0. Over-long texts are cut to their
  // column on a character boundary; bytes that are not UTF-8 are stored as '?'.
  int addOperLog(DbConnection* conn);
  // The same INSERT within the caller's transaction: neither committed nor, on failure, rolled back
  // (the failed statement alone is undone), so that the caller's other changes stand or fall with
  // the caller's commit.
  int addOperLogUncommitted(DbConnection* conn);
  // Writes the outcome learned later into the stored record `id` of the month of `operTime` (an
  // operation queued for a CPE, whose answer decides it) and commits: 1 written (also when no
  // record has the id); 0 failed. The reason is fitted as in addOperLog.
  static int updateOutcome(DbConnection* conn, int64_t operTime, int id, int result, const std::string& failReason);

  // The text-id form of OPERDESC and FAILREASON: the language text's number, then each argument,
  // each piece followed by ';' ("60204;Template A;"); a text without arguments is the bare number
  // ("65003"). lastSemicolon false leaves out the final ';' ("60601;00AABB-SN1").
  static std::string textId(int id, std::initializer_list<std::string_view> args = {}, bool lastSemicolon = true);
  // An argument from outside (a device key a CPE sent) as textId carries it: escaped as the program log
  // escapes texts (controls, bidirectional marks, bytes that are not UTF-8 as \xNN), and ';' as \x3b,
  // so that it can neither split the row's arguments nor change how the rest reads.
  static std::string argument(std::string_view text);

 private:
  int store(DbConnection* conn, bool commit);
};

