#pragma once
// The condition text of the monitor query, in the only shapes the telemetry module accepts:
// "ITEMTYPE=n AND", "t_data_stat_devices.STATUS=n AND", "t_device.NAME LIKE '%name%' AND",
// blank-separated; the name escaped with a backslash before \ ' " % _ so it matches literally.
#include <string>

namespace qarv::telemetry {

// objectIndex / statusIndex: the drop-down indexes (0 no filter, else value + 1); the name as
// typed (trimmed here).
std::string buildMonitorCondition(int objectIndex, int statusIndex, const std::string& deviceName);

// The name as the condition uses it: leading and trailing blanks removed.
std::string trimmedDeviceName(const std::string& name);

}  // namespace qarv::telemetry
