#pragma once
// Saves of records that two operators may have open at once (a template, a deploy or backup task, an
// operator, a group, the system parameters). Each such row carries a change counter (MODIFYSEQ), who
// made its last change (MODIFIER) and when (MODIFYTIME). A list gives the counter with the record; the
// form keeps the one it opened and its save carries it back as the request's last INTEGER; the store's
// UPDATE compares it in the same statement. A save of a record changed meanwhile is refused with
// kChangedMeanwhile, who and when: nothing of the other operator's change is undone unsaid.
//
// Easy to get wrong: the counter goes last in the request and is optional (a request without it is
// not compared), and only an operator's save moves it, never the servers' own status writes.
//
//   int seq = kNoChangeCheck;
//   if (!readChangeSeq(r, seq)) return;
//   ChangeMark mark;
//   const int result = execChange(conn, {"t_x", id, seq, req.actor.loginName, now()}, "A = ?", mark, a);
//   if (result == kChangedMeanwhile) return replyChangedMeanwhile(req, mark);

#include <optional>
#include <string>
#include <utility>

#include "platform/datavault/bind.h"
#include "platform/datavault/datavault.h"
#include "platform/wirelink/packet_reader.h"
#include "server/modules/common/module_request.h"

namespace qarv::modules {

// The result of a save refused because the record changed since the form read it.
inline constexpr int kChangedMeanwhile = -2;
// The counter of a request that carried none: its save is not compared.
inline constexpr int kNoChangeCheck = -1;

struct ChangeMark {
  int seq = 0;
  std::string modifier;
  long long time = 0;
};

// The optional "ModifySeq" behind a save request's fields; kNoChangeCheck when none follows. False
// only when something follows that is no INTEGER.
bool readChangeSeq(qarv::packet::FieldReader& r, int& seq);
// The same where other fields follow: the counter is there when an INTEGER comes next.
bool readChangeSeqAhead(qarv::packet::FieldReader& r, int& seq);
// Whether a record whose counter is `stored` changed since a form read it with `seq`.
bool changedSince(int stored, int seq);
// The change columns of the row of `table` whose `idColumn` is `id`: 1 read, 0 no such row, -1 failure.
// With `lock` the row stays locked for the caller's transaction (FOR UPDATE).
int readChangeMark(DbConnection* conn, const char* table, const char* idColumn, int id, ChangeMark& mark,
                   bool lock = false);
// The refusal: {retcode kChangedMeanwhile, OCTET STRING "Modifier", INTEGER "ModifyTime"}; nothing for
// a change request that wants no reply.
void replyChangedMeanwhile(const ModuleRequest& req, const ChangeMark& mark);

// One UPDATE whose WHERE guards it (a status the row must still have, a change counter), committed
// on its own: 1 it matched a row, -1 none, 0 failure.
template <class... A>
int execGuarded(DbConnection* conn, const char* sql, const A&... args) {
  if (!conn) return 0;
  if (db_exec_bind(conn, sql, args...) != 0) {
    db_rollback(conn);
    return 0;
  }
  // Rows matched, not changed: the pool's links count found rows.
  const long long matched = db_affected_rows(conn);
  if (db_commit(conn) != 0) {
    db_rollback(conn);
    return 0;
  }
  return matched > 0 ? 1 : -1;
}

// An operator's save of one row: the row (key column ID), the counter its form read, who saves and
// when, and the STATUS the row must still have where the save was decided from one.
struct RowChange {
  RowChange(const char* table, int id, int seq, std::string modifier, long long time,
            std::optional<int> whileStatus = std::nullopt)
      : table(table), id(id), seq(seq), modifier(std::move(modifier)), time(time), whileStatus(whileStatus) {}
  const char* table;
  int id;
  int seq;
  std::string modifier;
  long long time;
  std::optional<int> whileStatus;
};

// The UPDATE of `change`: "UPDATE table SET <sets>, MODIFYSEQ = MODIFYSEQ + 1, MODIFIER = ?,
// MODIFYTIME = ? WHERE ID = ? [AND STATUS = ?] AND (? < 0 OR MODIFYSEQ = ?)"; `sets` may be empty.
std::string changeSql(const RowChange& change, const char* sets);
// What a save that matched no row met: kChangedMeanwhile (who and when in `mark`) when the row is
// there and its counter moved (without a status, whenever the row is there); -1 the row is there as
// the form read it but its status moved; 0 no such row, or failure.
int unmatchedChange(DbConnection* conn, const RowChange& change, ChangeMark& mark);

// Holds the row of `change` (FOR UPDATE) for the caller's transaction and compares its counter: 1
// unchanged, `mark` as read; kChangedMeanwhile, who and when in `mark`; 0 no such row, or failure.
// Rolled back unless 1.
int holdUnchanged(DbConnection* conn, const RowChange& change, ChangeMark& mark);

// Stores `change`, the columns of `sets` given `values`, committed on its own: 1 stored; otherwise as
// unmatchedChange, or 0 failure.
template <class... A>
int execChange(DbConnection* conn, const RowChange& change, const char* sets, ChangeMark& mark,
               const A&... values) {
  const std::string sql = changeSql(change, sets);
  const int matched =
      change.whileStatus
          ? execGuarded(conn, sql.c_str(), values..., change.modifier, change.time, change.id, *change.whileStatus,
                        change.seq, change.seq)
          : execGuarded(conn, sql.c_str(), values..., change.modifier, change.time, change.id, change.seq,
                        change.seq);
  return matched == -1 ? unmatchedChange(conn, change, mark) : matched;
}

// The part of a save kept elsewhere (a template's content, a task's devices), sent after the record's
// own save with the counter that save returned: the record's row is held and compared, `store` writes
// the rest without committing (false: failed), then the counter moves and all is committed. 1 stored,
// `mark.seq` the counter now; kChangedMeanwhile, who and when in `mark`; 0 failure, nothing stored.
template <class Store>
int execHeldChange(DbConnection* conn, const RowChange& change, ChangeMark& mark, Store&& store) {
  const int held = holdUnchanged(conn, change, mark);
  if (held != 1) return held;
  if (!store()) {
    db_rollback(conn);
    return 0;
  }
  ChangeMark moved;
  if (execChange(conn, change, "", moved) != 1) return 0;
  ++mark.seq;
  return 1;
}

}  // namespace qarv::modules
