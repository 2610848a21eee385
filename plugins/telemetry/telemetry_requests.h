#pragma once
// The client side of the telemetry module's messages (module 5, group 1): one function per
// message, each on its own hub connection, returning an int where 0 means nothing usable came
// back. The vectors belong to the caller: the functions append and never empty them.
//
// Easy to get wrong: a list reply that is only a header is a refusal (0), while one packet of
// count 0 and number 0 is an empty list (1).
#include <string>
#include <vector>

#include "plugins/telemetry/telemetry_records.h"

namespace qarv::telemetry {

// The module reads a condition into 200 bytes: a text must stay below that.
constexpr int kMonitorConditionMaxBytes = 199;

int addDataStatDeviceRequest(const std::string& hubHost, int hubPort, const std::string& loginName,
                             const DataStatDevice& monitor);
int modifyDataStatDeviceRequest(const std::string& hubHost, int hubPort, const std::string& loginName,
                                const DataStatDevice& monitor, int operationCode);
int modifyDataStatDevicePollIntervalRequest(const std::string& hubHost, int hubPort, const std::string& loginName,
                                            const DataStatDevice& monitor);
int queryDataStatDeviceRequest(const std::string& hubHost, int hubPort, const std::string& condition,
                               std::vector<DataStatDevice>& monitors);
int queryDataStatDeviceLastTimeRequest(const std::string& hubHost, int hubPort, int itemType, int deviceId,
                                       int& lastTime);
int queryAllDataStatDeviceRequest(const std::string& hubHost, int hubPort, std::vector<DataStatDevice>& monitors);
int deleteDataStatDeviceRequest(const std::string& hubHost, int hubPort, const std::string& loginName,
                                int itemType, int deviceId);
int addDataStatItemObjectRequest(const std::string& hubHost, int hubPort, const std::string& loginName,
                                 DataStatItemObject& object);
int verifyDataStatItemObjectExistRequest(const std::string& hubHost, int hubPort, int itemType,
                                         const std::string& deviceType);
int queryLastUpdateDataResultRequest(const std::string& hubHost, int hubPort, int itemType, int deviceId,
                                     int& lastTime, std::vector<DataStatResult>& samples);

// ModifyDataStatDevice operation codes.
constexpr int kOperEnable = 0;
constexpr int kOperSuspend = 1;
constexpr int kOperOverwrite = 2;

}  // namespace qarv::telemetry
