#pragma once
// Rights cannot grow. An operator grants only rights it holds itself, and an operator's rights stay
// inside its group's. An operator who holds a right the actor lacks is out of the actor's reach: not
// changed, deleted, given rights or access lists, nor are the access lists that apply to it; the
// built-in "admin" is changed by itself only. Handlers refuse what is out of reach.

#include <set>
#include <string>

#include "platform/datavault/datavault.h"
#include "server/modules/common/module_request.h"

namespace admin {

// The first operator, whom nobody else changes and nobody deletes.
inline constexpr const char* kBuiltInAdmin = "admin";

using RightSet = std::set<std::string>;

enum class Reach { Allowed, Refused, Failed };

// Whether `actor` may change the operator `operatorId`. An operator that does not exist is
// Allowed: the handler answers it as it always has.
Reach mayChangeOperator(DbConnection* conn, const qarv::modules::ActingOperator& actor, int operatorId);
// Whether `actor` may make `rights` the rights of the operator `operatorId`: the operator is in
// reach, and the actor holds every right of the set, which lies inside the operator's group's.
Reach mayGrantOperator(DbConnection* conn, const qarv::modules::ActingOperator& actor, int operatorId,
                       const RightSet& rights);
// Whether `actor` may make `rights` the rights of the group `groupId`: the actor holds every right
// the set adds or takes away, so the group's rights the actor lacks stay as they are (a group is not
// stripped of what it cannot give back), and every member who loses a right with the group is in reach.
Reach mayGrantGroup(DbConnection* conn, const qarv::modules::ActingOperator& actor, int groupId,
                    const RightSet& rights);
// Whether `actor` may change or delete the access list `listId`: every operator it applies to is in
// reach, and it does not apply to the actor (nobody moves the bounds of its own logins).
Reach mayChangeAccessList(DbConnection* conn, const qarv::modules::ActingOperator& actor, int listId);

}  // namespace admin
