#pragma once
// Operator groups and rights (groups 2, 4 and 5 of the administration module): a group's and an
// operator's rights, the groups themselves and the rights by group. The operator's own rights
// (1.2.2) and the default rights (1.5.1) that the client reads at start-up are in admin_requests.h.
// Easy to get wrong: the two setters send their items 50 a packet on one connection and read one
// reply after the last; with no item they send nothing and give 0.
#include <string>
#include <vector>

#include "plugins/common/changed_meanwhile.h"

namespace qarv::admin {

struct OperGroupData {
  int id = 0;  // given by the module (1.4.2)
  std::string name;
  int authorityType = 0;  // 0, 1 or 2: the index of the group form's authority-type list
  std::string description;
  int modifySeq = 0;  // the module's change counter as listed (plugins/common/changed_meanwhile.h)
};

// One right of an operator (1.2.3) or of a group (1.5.3); one request carries one owner.
struct TOperAuthItem {
  int operatorId = 0;
  std::string rightId;
};
struct TGroupAuthItem {
  int groupId = 0;
  std::string rightId;
};

// The list requests append and never clear; 1 when the reply was read to its end, else 0.
int queryGroupAuthByNameRequest(const std::string& hubHost, int hubPort, const std::string& groupName,
                                std::vector<std::string>& rights);
int queryAllOperGroupRequest(const std::string& hubHost, int hubPort, std::vector<OperGroupData>& groups);
int queryOperGroupAuthRequest(const std::string& hubHost, int hubPort, int groupId, std::vector<std::string>& rights);

// The change requests give the module's code (1 done), 0 on any failure.
int setOperatorAuthRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                           const std::vector<TOperAuthItem>& items);
int setOperGroupAuthRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                            const std::vector<TGroupAuthItem>& items);
// 1.4.2 and 1.4.3 write the reply's id into `group.id` (whatever the code); the name is not sent
// by 1.4.3.
int addOperGroupRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                        OperGroupData& group);
// A change carries the change counter the group was listed with: kChangedMeanwhile, who and when in
// `who`, when another operator changed it since.
int modifyOperGroupRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                           OperGroupData& group, qarv::plugin::ChangedMeanwhile* who = nullptr);
int deleteOperGroupRequest(const std::string& hubHost, int hubPort, const std::string& operatorName, int groupId);

}  // namespace qarv::admin
