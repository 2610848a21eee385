#pragma once
// Devices of the inventory (t_device), as the CWMP endpoint, the provisioning module and the request
// handlers use them. Every operation takes the caller's database connection and commits its own change.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"

// Where and how a device is woken by connection request.
struct ConnectionData {
  std::string connectionRequestURL;
  std::string userName;
  std::string password;  // as the CPE must receive it; never logged
};

// One device for the status poll.
struct DevicePollData {
  int id = 0;
  int pollInterval = 0;  // seconds
  int status = 0;        // 1 online, 0 offline
  int reserved = 0;
  std::string connectionRequestURL;
};

struct DeviceStatusData {
  std::string OUI;
  std::string serialNumber;
  int status = 0;
};

class TDevice {
 public:
  int ID = 0;
  std::string deviceName;
  std::string OUI;
  std::string manufacturer;
  std::string serialNumber;
  std::string productClass;
  std::string ipAddress;
  std::string hardwareVersion;
  std::string softwareVersion;
  std::string specificVersion;
  std::string provisioningCode;
  int informInterval = 0;  // seconds
  int pollInterval = 0;    // seconds
  int64_t firstOnlineTime = 0;
  int64_t lastUpdateTime = 0;
  int status = 0;  // 1 online, 0 offline
  std::string connectionRequestURL;
  std::string authType;  // "None"/"NONE", "MD5", "Basic"
  std::string userName;
  std::string password;
  std::string passwordAsStored;  // the PASSWORD column as readDeviceRow read it; empty for a record not read
  std::string remarks;
  int groupId = -1;  // -1: in no group
  int reserved = 0;  // kind of the operator's last change
  std::string dataModelRoot;  // of the CPE's last Inform: "InternetGatewayDevice." or "Device."; empty before
  // The CPE authentication user whose pair the device's CPE proved (t_device_auth_user.ID; 0: none). Only
  // the endpoint sets it (bindAuthUser), the operators' changes leave it.
  int authUserId = 0;
  // Stored as the device's IDLESEQ by the next updateDevice when not -1: the queued-work marker's value
  // at which a session found nothing queued (see t_device).
  int markIdleAt = -1;
  // The change counter of the operators' saves (server/modules/common/change_mark.h); the endpoint's
  // writes leave it.
  int modifySeq = 0;

  // 1 and the record filled when a device of that OUI and serial number exists; 0 when none does;
  // -1 when the database could not be asked (no connection, a failed query).
  int queryDevice(DbConnection* conn, const std::string& oui, const std::string& serialNumber);
  // Inserts the record and sets ID: 1; -1 when a device of its OUI and serial number exists; 0 failure. A
  // password the machine key cannot protect is not stored (the row has none).
  int addDevice(DbConnection* conn);
  // addDevice within the caller's transaction: neither committed nor, on failure, rolled back.
  int insertDevice(DbConnection* conn);
  // Stores every field of the device with this ID but authUserId: 1; 0 when it is not found or the
  // update fails. A password the machine key cannot protect is not stored (the stored one stays); the
  // rest is.
  int updateDevice(DbConnection* conn);
  // Stores only the time of the last Inform, the status and the queued-work marker (markIdleAt) of the
  // device with this ID, for an Inform that changed nothing else: 1; 0 as updateDevice.
  int updateSeen(DbConnection* conn);

  // Binds the device to the CPE authentication user whose pair its CPE proved, within the caller's
  // transaction, if it still holds the user `fromUserId` that was read: 1 bound; 0 not, as another
  // session bound it meanwhile (`holder` then tells the user it holds now, read past the caller's
  // snapshot; 0 also when no device has the id); -1 failed.
  static int bindAuthUser(DbConnection* conn, int deviceId, int fromUserId, int toUserId, int* holder);
  // The name of the CPE authentication user `userId`; "" when there is none (0, or deleted).
  static std::string authUserNameOf(DbConnection* conn, int userId);
  // 1 and the record filled when the device exists; 0 otherwise.
  static int queryDeviceForID(DbConnection* conn, int id, TDevice& device);
  // Appends every device's id, poll interval, status and connection-request URL: 1; 0 on failure.
  static int queryAllDevicePoll(DbConnection* conn, std::vector<DevicePollData>& list);
  static int updateDeviceStatusForID(DbConnection* conn, int id, int status);
  // 1 and OUI, serial number and status filled; 0 when not found.
  static int queryDeviceStatus(DbConnection* conn, int id, DeviceStatusData& data);
  // 1 and the URL and credentials filled when the device exists and has a URL; 0 otherwise, and also when
  // its stored password does not decrypt. The credentials are empty for a device whose authentication
  // type is "None" or that has no user name.
  static int queryDeviceRequestURLForID(DbConnection* conn, int id, ConnectionData& data);
};
