#pragma once
// Operator-side changes of devices, beside the TDevice operations that the CWMP endpoint uses.

#include <string>
#include <vector>

#include "platform/datavault/datavault.h"
#include "server/modules/common/change_mark.h"
#include "server/modules/inventory/device.h"

namespace inventory {

// Every device in id order, read with one query: 1; 0 on failure.
int queryAllDevices(DbConnection* conn, std::vector<TDevice>& devices);

// The fields an operator changes (ModifyDevice), by the device's OUI and serial number.
struct DeviceChange {
  std::string OUI;
  std::string serialNumber;
  std::string deviceName;
  std::string manufacturer;
  int groupId = -1;
  int informInterval = 0;
  int pollInterval = 0;
  int status = 0;
  std::string connectionRequestURL;
  std::string authType;
  std::string userName;
  std::string password;
  bool keepPassword = false;  // the stored password stays, whatever `password` holds
  std::string remarks;
  int reserved = 0;
  int seq = qarv::modules::kNoChangeCheck;  // the change counter the form read
};
// 1 stored; 0 when the device or the group does not exist or the update fails; kChangedMeanwhile, who
// and when in `mark`, when another operator saved the device since the form read it.
int modifyDevice(DbConnection* conn, const DeviceChange& change, const std::string& modifier,
                 qarv::modules::ChangeMark& mark);

// Deletes the devices with their RPC operations, ping tests and the transfers and sends that waited
// for their answers, and ends their pending task rows (failed, kDeviceDeletedFault), in one
// transaction: 1; 0 on failure.
int deleteDevices(DbConnection* conn, const std::vector<int>& ids);

}  // namespace inventory
