#pragma once
// Replacing the system parameters (1.7.2); the query (1.7.1) and the record are in admin_requests.h.
#include <string>

#include "plugins/admin/admin_requests.h"

namespace qarv::admin {

// 1.7.2 with all seventeen fields: the module's code unchanged (1 stored; 2 a value out of its
// range), 0 when the fields do not fit 512 bytes, without a connection, or without a reply.
// The change counter `p` was read with goes last: kChangedMeanwhile, who and when in `who`, when
// another operator stored the parameters since.
int setSystemParamRequest(const std::string& hubHost, int hubPort, const std::string& operatorName,
                          const SystemParam& p, qarv::plugin::ChangedMeanwhile* who = nullptr);

}  // namespace qarv::admin
