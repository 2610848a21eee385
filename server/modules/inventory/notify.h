#pragma once
// Pushes of the inventory module to operators' clients (the listeners of t_onlineoperator rows).

#include <functional>
#include <string>

#include "platform/datavault/datavault.h"

class TDevice;
class TRpcOperator;
struct DeviceDiagnose;
struct DeviceGroup;

// Device added (2/1/1) and device changed (2/1/2) to every logged-in operator: 1 when the device was
// found and the operator list read; 0 otherwise.
int addDeviceNotify(DbConnection* conn, std::string oui, std::string serialNumber);
int updateDeviceNotify(DbConnection* conn, std::string oui, std::string serialNumber);

namespace inventory {

// The device push of addDeviceNotify (command 1) or updateDeviceNotify (2), read within the caller's
// transaction (the device's row as it stands in it, and the listeners) and sent when the returned call
// is made, once the caller has committed. Empty when the device or the listeners could not be read.
std::function<void()> prepareDeviceNotify(DbConnection* conn, int command, const std::string& oui,
                                          const std::string& serialNumber);

// Sends the device push of the given command to every logged-in operator; 1 when the list was read.
int pushDevice(DbConnection* conn, int command, const TDevice& device);
// A device group added (2/2/1), changed (2/2/2) or deleted (2/2/3), to every logged-in operator so that
// their group trees follow; 1 when the list was read.
int pushGroup(DbConnection* conn, int command, const DeviceGroup& group);
// The result of an operation (2/6/6) and of a ping test (2/5/6) to the operator who asked.
int pushRpcResult(DbConnection* conn, const TRpcOperator& op);
int pushPingResult(DbConnection* conn, const DeviceDiagnose& test);

}  // namespace inventory
