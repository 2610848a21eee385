#pragma once
// The interaction-record query (inventory group 4) and the condition text it carries.

#include <string>
#include <vector>

#include "plugins/inventory/records.h"

namespace qarv::inventory {

// The condition of the query form: "name='<name>' and " when the name box holds more than blanks
// (trimmed; every ' and \ written twice), then "opertype=<typeIndex - 1> and " when a type other
// than the first entry (all types) is chosen. Empty when neither applies.
std::string interactionNotesCondition(const std::string& deviceName, int typeIndex);

// QueryInteractionNotes; start and end as "yyyy-MM-dd HH:mm:ss" local time. Appends the records
// in reply order: 1 when read to the last packet, 2 when the module has none, else 0. The module
// answers nothing to a condition or time it cannot read: the request then gives 0 after its wait.
int queryInteractionNotesRequest(const std::string& hubHost, int hubPort, const std::string& condition,
                                 const std::string& startTime, const std::string& endTime,
                                 std::vector<InteractionNotesData>& notes);

}  // namespace qarv::inventory
