#pragma once
// Saves of records that two operators may have open at once (a template, a deploy task, an operator,
// a group, the system parameters). Each such row carries a change counter (MODIFYSEQ), who made its
// last change (MODIFIER) and when (MODIFYTIME). A list gives the counter with the record; the form
// keeps the one it opened and its save carries it back as the request's last INTEGER; the store's
// UPDATE compares it in the same statement. A save of a record changed meanwhile is refused with
// kChangedMeanwhile, who and when: nothing of the other operator's change is undone unsaid.
//
// Easy to get wrong: the counter goes last in the request and is optional (a request without it is
// not compared), and only an operator's save moves it, never the servers' own status writes.
//
//   int seq = kNoChangeCheck;
//   if (!readChangeSeq(r, seq)) return;
//   db_exec_bind(conn, ("UPDATE t SET A = ?, " + changeSet() + " WHERE ID = ?" + changeWhere()).c_str(),
//                a, req.actor.loginName, now(), id, seq, seq);

#include <string>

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
// "MODIFYSEQ = MODIFYSEQ + 1, MODIFIER = ?, MODIFYTIME = ?": two bound values, the acting login and the time.
std::string changeSet();
// " AND (? < 0 OR MODIFYSEQ = ?)": the request's counter twice.
std::string changeWhere();
// The change columns of the row of `table` whose `idColumn` is `id`: 1 read, 0 no such row, -1 failure.
// With `lock` the row stays locked for the caller's transaction (FOR UPDATE).
int readChangeMark(DbConnection* conn, const char* table, const char* idColumn, int id, ChangeMark& mark,
                   bool lock = false);
// The refusal: {retcode kChangedMeanwhile, OCTET STRING "Modifier", INTEGER "ModifyTime"}; nothing for
// a change request that wants no reply.
void replyChangedMeanwhile(const ModuleRequest& req, const ChangeMark& mark);

}  // namespace qarv::modules
