#pragma once
// Whether an operator may log in from an address. An operator's access strategy is the access
// type of the lists that apply to them: assigned lists of the other type are not looked at.
// Type 0 lists permit their ranges: with at least one such list the address must lie in one.
// Type 1 lists refuse their ranges. Without lists of the strategy's type every address may log in.
// IPv4-mapped peers compare as IPv4; a peer or a range that cannot be compared (another family,
// no address at all) never lets a login through a list: unknown counts as inside a refusing one.

#include <string>

#include "platform/datavault/datavault.h"

namespace admin {

enum class Access { Permitted, Refused, Failed };

Access checkLoginAddress(DbConnection* conn, int operatorId, int strategy, const std::string& address);

}  // namespace admin
