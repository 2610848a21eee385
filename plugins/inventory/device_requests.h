#pragma once
// The device messages of the inventory module (group 1): add, modify, delete and the whole list.
// Each opens its own hub connection and gives the module's result, or 0 when the request could
// not be built, sent or answered.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plugins/common/changed_meanwhile.h"
#include "plugins/host/device_records.h"

namespace qarv::inventory {

// AddDevice: on a full reply (result and id) the new id goes to `device.id`; -1 means a device
// with this OUI and serial number exists already.
int addDeviceRequest(const std::string& hubHost, int hubPort, const std::string& login, DeviceData& device);

// ModifyDevice: names the device by OUI and serial number; `reserved` travels last but for the change
// counter the form read (`modifySeq`): kChangedMeanwhile, who and when in `who`, when another operator
// saved the device since (nothing is stored).
int modifyDeviceRequest(const std::string& hubHost, int hubPort, const std::string& login, const DeviceData& device,
                        qarv::plugin::ChangedMeanwhile* who = nullptr);

// QueryDeviceTimes: the first online and last update times stored for device `deviceId` (0: never),
// which the pushes do not bring for a visit that changed nothing else, and the CPE authentication user
// the device is bound to ("" when none, and from a hub that does not send it), and whether that user
// was deleted since (the device then takes the user of its next proof). 1 when read, else 0.
int queryDeviceTimesRequest(const std::string& hubHost, int hubPort, int deviceId, int& firstOnlineTime,
                            int& lastUpdateTime, std::string* authUser = nullptr, bool* authUserDeleted = nullptr);

// QueryAllDevice: adds every device of the reply under its key unless the map holds the key
// already (the first record stays); never empties the map. 1 when read to the last packet, else 0
// (devices read before the failure stay). `progress` gets packet count and number per packet.
int queryAllDeviceRequest(const std::string& hubHost, int hubPort, std::map<std::string, DeviceData>& devices,
                          const std::function<void(int count, int number)>& progress = {});

// DeleteDevice: the ids in packets of 300, login name in each; the module's result (1 deleted).
// An empty list sends nothing and gives 0.
int deleteDeviceRequest(const std::string& hubHost, int hubPort, const std::string& login,
                        const std::vector<int>& ids);

}  // namespace qarv::inventory
