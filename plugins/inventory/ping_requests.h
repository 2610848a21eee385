#pragma once
// IP-ping diagnostics (inventory group 5).

#include <string>

#include "plugins/inventory/records.h"

namespace qarv::inventory {

// StartIPPing with the first eight members of `test`; on a full reply the test id goes to `test.id`.
int startIPPingRequest(const std::string& hubHost, int hubPort, const std::string& login, DeviceDiagnoseData& test);
// StopIPPing: the test id alone (no login).
int stopIPPingRequest(const std::string& hubHost, int hubPort, int testId);

}  // namespace qarv::inventory
