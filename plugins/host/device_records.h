#pragma once
// The records that the client, its plug-ins and the inventory module hand between each other:
// devices, device groups and queued RPC operations. Plain values: a record that the system makes
// starts with every integer 0 and every text empty, and copies carry every member.
#include <cstddef>
#include <string>

// One CPE. `reserved` is 0 in every record the system makes; only ModifyDevice sends it.
struct DeviceData {
  int id = 0;
  std::string deviceName;
  std::string oui;
  std::string manufacturer;
  std::string serialNumber;
  std::string productClass;
  std::string ipAddress;
  std::string hardwareVersion;
  std::string softwareVersion;
  std::string specificVersion;
  std::string provisioningCode;
  int informInterval = 0;
  int pollInterval = 0;
  int firstOnlineTime = 0;
  int lastUpdateTime = 0;
  int status = 0;  // 1 online, 0 offline
  std::string connectionRequestURL;
  std::string authType;
  std::string userName;
  std::string password;
  std::string remarks;
  int groupId = 0;
  int reserved = 0;
  int modifySeq = 0;  // the module's change counter as read: a save carries it back (changed_meanwhile.h)

  bool operator==(const DeviceData&) const = default;
};

// The device key: OUI and serial number joined by "-", exactly as they are (no trimming, no
// case folding), so two devices whose joined keys coincide share one entry.
using DeviceKey = std::string;

// The inventory module keeps this many bytes of an OUI or a serial number: a longer one would be
// filed there under another key than the client's.
inline constexpr std::size_t kDeviceKeyPartBytes = 64;

inline DeviceKey MakeDeviceKey(const std::string& oui, const std::string& serialNumber) {
  return oui + "-" + serialNumber;
}
inline DeviceKey MakeDeviceKey(const DeviceData& device) {
  return MakeDeviceKey(device.oui, device.serialNumber);
}

// How messages and lists name a device to an operator: "name (OUI-serial)", or the key alone when
// the name adds nothing. Several CPEs behind one address are told apart by it.
inline std::string DeviceLabel(const std::string& name, const DeviceKey& key) {
  return name.empty() || name == key ? key : name + " (" + key + ")";
}

// One RPC operation queued at the inventory module for one device.
struct RpcOperatorData {
  int id = 0;        // the module's operation id; the handle for DeleteRpcOperator
  int deviceId = 0;  // DeviceData::id of the target
  std::string method;
  std::string parameterList;  // empty travels as NULL
  int status = 0;             // in a result push: kRpcOperationDone, kRpcOperationFailed or kRpcOperationNotWoken
  std::string resultText;     // the values read, or the CPE's fault code and text
};
// The module's status of an operation whose result it pushes.
inline constexpr int kRpcOperationDone = 1;
inline constexpr int kRpcOperationFailed = 2;
// Pushed while it waits: its CPE could not be woken (resultText: why); it runs in the CPE's next session.
inline constexpr int kRpcOperationNotWoken = 3;

// One device group. On the wire the order is id, parentId, name, level, description.
struct DeviceGroupData {
  int id = 0;
  int parentId = 0;  // -2 for a group directly under the root
  std::string name;
  std::string description;
  int level = 0;
};

// What ApplyGroupChange and the group pushes (2/2/1..3) say happened to a group.
inline constexpr int kGroupAdded = 1;
inline constexpr int kGroupChanged = 2;
inline constexpr int kGroupDeleted = 3;
