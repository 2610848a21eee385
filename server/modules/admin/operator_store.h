#pragma once
// Operator records as the login, the password change and the operator messages read them.

#include <optional>
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"

namespace admin {

// Column widths of t_operator (characters).
inline constexpr int kLoginNameChars = 30;
inline constexpr int kFullNameChars = 50;
inline constexpr int kKeyTextChars = 50;
inline constexpr int kGroupNameChars = 30;
inline constexpr int kDescriptionChars = 256;

struct OperatorRow {
  int id = 0;
  std::string loginName;
  std::string fullName;
  int algorithm = 0;
  std::string keyText;
  std::string password;   // stored form (passwords.h); never sent to a client
  int passwordForm = 0;   // t_operator.PWDFORM
  int groupId = 0;
  std::string groupName;  // of t_opergroup; empty when the group is gone
  int accessStrategy = 0;
  std::string description;
  int modifySeq = 0;      // change counter (change_mark.h)
  int liveSessions = 0;   // sessions logged in now and not ended (allOperators)
};

// The operator with exactly this login name. Nothing when there is none; `failed` set when the
// query failed.
std::optional<OperatorRow> findOperator(DbConnection* conn, const std::string& loginName, bool* failed = nullptr);
// Every operator in id order, with its live sessions; false when a query failed.
bool allOperators(DbConnection* conn, std::vector<OperatorRow>& rows);
// The id of the group of this name, 0 when there is none (also for the empty name).
int groupIdOf(DbConnection* conn, const std::string& groupName);

}  // namespace admin
