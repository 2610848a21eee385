#pragma once
// Device types (inventory group 3). AddDeviceType and ModifyDeviceType answer -1 when the name is
// in use by another type and 0 when the module failed.

#include <string>

#include "plugins/inventory/records.h"

namespace qarv::inventory {

// QueryAllDeviceType: inserts each type under its 1-based position in the reply, counted across
// the packets; an entry already under a key stays. 1 when read to the last packet, else 0.
int queryDeviceTypeRequest(const std::string& hubHost, int hubPort, DeviceTypeMap& types);
int addDeviceTypeRequest(const std::string& hubHost, int hubPort, const std::string& login, const DeviceTypeData& t);
int deleteDeviceTypeRequest(const std::string& hubHost, int hubPort, const std::string& login,
                            const std::string& typeName);
int modifyDeviceTypeRequest(const std::string& hubHost, int hubPort, const std::string& login,
                            const DeviceTypeData& t);

}  // namespace qarv::inventory
