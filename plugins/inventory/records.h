#pragma once
// The inventory records the plug-in hands between the module and its forms, beside the device,
// group and RPC records that the client context holds (plugins/host/device_records.h). Plain
// values: every integer starts at 0 and every text empty; copies carry every member.

#include <map>
#include <string>
#include <vector>

#include "plugins/host/device_records.h"

class PluginContext;

namespace qarv::inventory {

// One device type (a product class known to the module). Member order is the wire order.
struct DeviceTypeData {
  int id = 0;
  std::string name;  // given to devices added with this type as their productClass
  std::string oui;
  std::string manufacturer;
  std::string series;
  std::string description;
};

// Device types by their 1-based position in the QueryAllDeviceType reply.
using DeviceTypeMap = std::map<int, DeviceTypeData>;

// One line of a device's interaction history. Member order is the wire order.
struct InteractionNotesData {
  std::string deviceName;
  std::string oui;
  std::string serialNumber;
  std::string operateTime;  // as the module writes it
  int operationType = 0;    // 0 to 6
};

// One IP-ping test of one device: the first eight members are the request, the rest the result.
struct DeviceDiagnoseData {
  int id = 0;  // the module's test id; the handle for StopIPPing
  std::string interfaceName;
  std::string host;
  int numberOfRepetitions = 0;
  int timeout = 0;  // ms
  int dataBlockSize = 0;
  int dscp = 0;
  int deviceId = 0;
  int successCount = 0;
  int failureCount = 0;
  int averageResponseTime = 0;  // ms
  int minimumResponseTime = 0;
  int maximumResponseTime = 0;
};

// The description of one node of the TR-069 data-model tree.
struct DataModelNodeData {
  std::string name;
  std::string type;  // "object" or the parameter's data type
  std::string min;
  std::string max;
  std::string length;
  std::string version;
  std::string defaultValue;
  std::string access;  // "readOnly" parameters cannot be set
  std::string description;
};

// What the client hands to the two device-group form exports.
struct DeviceGroupParam {
  PluginContext* context = nullptr;
  int accepted = 0;  // the form sets 1 when the module accepted the new or changed group
  DeviceGroupData group;
};

}  // namespace qarv::inventory
