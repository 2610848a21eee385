#pragma once
// Pushes of the inventory module to operators' clients (the listeners of t_onlineoperator rows).

#include <functional>
#include <string>
#include <vector>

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

// An operator client's listener, the value that opens its pushes, and whether its operator may see a
// device's connection-request password (kDevicePasswordRight).
struct DeviceListener {
  std::string address;
  int port = 0;
  std::string pushSecret;
  bool seesPasswords = false;
};
// The listeners' query as a part of a caller's statement, so that a registration reads them in the
// round trip of its other reads: kListenerColumnCount columns (readListener reads them from
// `firstColumn` on) from kListenerSource; the select list takes one bound value, kDevicePasswordRight.
constexpr int kListenerColumnCount = 5;
extern const char* const kListenerSelectList;
extern const char* const kListenerSource;
DeviceListener readListener(DbConnection* conn, int firstColumn);
// The device push of the given command (as prepareDeviceNotify) of a record as stored, to listeners
// already read.
std::function<void()> deviceNotifyTo(std::vector<DeviceListener> listeners, int command, TDevice device);

// Sends the device push of the given command to every logged-in operator; 1 when the list was read.
int pushDevice(DbConnection* conn, int command, const TDevice& device);
// A device group added (2/2/1), changed (2/2/2) or deleted (2/2/3), to every logged-in operator so that
// their group trees follow; 1 when the list was read.
int pushGroup(DbConnection* conn, int command, const DeviceGroup& group);
// The result of an operation (2/6/6) and of a ping test (2/5/6) to the operator who asked.
int pushRpcResult(DbConnection* conn, const TRpcOperator& op);
int pushPingResult(DbConnection* conn, const DeviceDiagnose& test);

}  // namespace inventory
