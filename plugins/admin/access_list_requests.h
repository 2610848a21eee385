#pragma once
// IP access lists (group 3 of the administration module): the lists, and which of them apply to
// an operator.
// Easy to get wrong: the setter sends the ids 10 a packet, and an empty set as one packet of
// count 0 and number 0, so every list of an operator can be taken away.
#include <string>
#include <vector>

#include "plugins/common/changed_meanwhile.h"

namespace qarv::admin {

struct AccessList {
  int id = 0;  // given by the module (1.3.1)
  std::string name;
  std::string startIp;  // dotted IPv4
  std::string endIp;
  int type = 0;  // 0 or 1: the index of the editor's access-type list
  std::string description;
  int modifySeq = 0;  // the module's change counter as listed (plugins/common/changed_meanwhile.h)
};

// 1.3.1 and 1.3.2 write the reply's id into `list.id` (whatever the code); the module's code, 0 on
// any failure. 1.3.2 carries the counter the list was read with: kChangedMeanwhile, who and when in
// `who`, when another operator changed it since.
int addAccessListRequest(const std::string& hubHost, int hubPort, const std::string& operatorName, AccessList& list);
int modifyAccessListRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                            AccessList& list, qarv::plugin::ChangedMeanwhile* who = nullptr);
int deleteAccessListRequest(const std::string& hubHost, int hubPort, const std::string& operatorName, int listId,
                            const std::string& listName);
// Append, never clear; 1 when the reply was read to its end, else 0.
int queryAllAccessListRequest(const std::string& hubHost, int hubPort, std::vector<AccessList>& lists);
int queryOperatorAccessListRequest(const std::string& hubHost, int hubPort, int operatorId, std::vector<int>& listIds);
// 1.3.6: the module's code (1 stored), 0 on any failure.
int setOperatorAccessListRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                                 int operatorId, const std::vector<int>& listIds);

}  // namespace qarv::admin
