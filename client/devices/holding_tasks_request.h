#pragma once
// The question before a device deletion names the deploy and backup tasks that still wait for one of
// the devices (provisioning module, 3.2.8 QueryTasksHoldingDevices): their rows of a deleted device
// end failed, "the device was deleted".
#include <string>
#include <vector>

struct HoldingTasks {
  std::vector<std::string> deploy, backup;
  bool more = false;  // the module named only the first of a kind
  bool empty() const { return deploy.empty() && backup.empty(); }
};

// Asks for `deviceIds` in requests of at most 300 ids each; 1 when every answer was read, 0 otherwise
// (names read before stay).
int queryTasksHoldingDevicesRequest(const std::string& hubHost, int hubPort, const std::vector<int>& deviceIds,
                                    HoldingTasks& tasks);
// The tasks as the question names them ("Deploy tasks: a, b" and "Backup tasks: c" on lines of their own).
std::string HoldingTasksText(const HoldingTasks& tasks);
