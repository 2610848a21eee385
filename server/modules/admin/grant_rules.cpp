#include "server/modules/admin/grant_rules.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/datavault/bind.h"

namespace admin {

namespace {

using qarv::modules::ActingOperator;

template <class... A>
bool readRights(DbConnection* conn, const char* sql, RightSet& rights, const A&... args) {
  if (db_query_bind(conn, sql, args...) != 0) return false;
  while (db_move_next_row(conn) == 0) rights.insert(db_field_text(conn, 1));
  return true;
}

bool operatorRights(DbConnection* conn, int operatorId, RightSet& rights) {
  return readRights(conn, "SELECT RIGHTID FROM t_operator_auth WHERE OPERATORID = ?", rights, operatorId);
}

bool groupRights(DbConnection* conn, int groupId, RightSet& rights) {
  return readRights(conn, "SELECT RIGHTID FROM t_opergroup_auth WHERE GROUPID = ?", rights, groupId);
}

bool within(const RightSet& part, const RightSet& whole) {
  return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

}  // namespace

Reach mayChangeOperator(DbConnection* conn, const ActingOperator& actor, int operatorId) {
  if (db_query_bind(conn, "SELECT LOGINNAME FROM t_operator WHERE ID = ?", operatorId) != 0) return Reach::Failed;
  if (db_move_next_row(conn) != 0) return Reach::Allowed;
  if (db_field_text(conn, 1) == kBuiltInAdmin && operatorId != actor.operatorId) return Reach::Refused;
  RightSet held, theirs;
  if (!operatorRights(conn, actor.operatorId, held) || !operatorRights(conn, operatorId, theirs)) return Reach::Failed;
  return within(theirs, held) ? Reach::Allowed : Reach::Refused;
}

Reach mayGrantOperator(DbConnection* conn, const ActingOperator& actor, int operatorId, const RightSet& rights) {
  Reach reach = mayChangeOperator(conn, actor, operatorId);
  if (reach != Reach::Allowed) return reach;
  if (db_query_bind(conn, "SELECT GROUPID FROM t_operator WHERE ID = ?", operatorId) != 0) return Reach::Failed;
  if (db_move_next_row(conn) != 0) return Reach::Allowed;
  const int groupId = db_field_int(conn, 1);
  RightSet held, bound;
  if (!operatorRights(conn, actor.operatorId, held) || !groupRights(conn, groupId, bound)) return Reach::Failed;
  return within(rights, held) && within(rights, bound) ? Reach::Allowed : Reach::Refused;
}

Reach mayGrantGroup(DbConnection* conn, const ActingOperator& actor, int groupId, const RightSet& rights) {
  RightSet held, present;
  if (!operatorRights(conn, actor.operatorId, held) || !groupRights(conn, groupId, present)) return Reach::Failed;
  // What the set adds or takes away; the rights the actor lacks must stay as they are.
  RightSet added, taken;
  std::set_difference(rights.begin(), rights.end(), present.begin(), present.end(), std::inserter(added, added.end()));
  std::set_difference(present.begin(), present.end(), rights.begin(), rights.end(), std::inserter(taken, taken.end()));
  if (!within(added, held) || !within(taken, held)) return Reach::Refused;
  if (taken.empty()) return Reach::Allowed;
  // Members lose what the group loses: each member who holds a right taken must be in reach.
  if (db_query_bind(conn, "SELECT ID FROM t_operator WHERE GROUPID = ? AND LOGINNAME <> ?", groupId,
                    std::string(kBuiltInAdmin)) != 0)
    return Reach::Failed;
  std::vector<int> members;
  while (db_move_next_row(conn) == 0) members.push_back(db_field_int(conn, 1));
  for (int member : members) {
    RightSet theirs;
    if (!operatorRights(conn, member, theirs)) return Reach::Failed;
    if (std::none_of(taken.begin(), taken.end(), [&](const std::string& r) { return theirs.count(r) > 0; })) continue;
    const Reach reach = mayChangeOperator(conn, actor, member);
    if (reach != Reach::Allowed) return reach;
  }
  return Reach::Allowed;
}

Reach mayChangeAccessList(DbConnection* conn, const ActingOperator& actor, int listId) {
  if (db_query_bind(conn, "SELECT OPERATORID FROM t_operator_access WHERE ACCESSLISTID = ?", listId) != 0)
    return Reach::Failed;
  std::vector<int> holders;
  while (db_move_next_row(conn) == 0) holders.push_back(db_field_int(conn, 1));
  for (int id : holders) {
    if (id == actor.operatorId) return Reach::Refused;
    Reach reach = mayChangeOperator(conn, actor, id);
    if (reach != Reach::Allowed) return reach;
  }
  return Reach::Allowed;
}

}  // namespace admin
