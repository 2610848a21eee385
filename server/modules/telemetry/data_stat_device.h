#pragma once
// Monitor items (t_data_stat_devices: an item type watched on one device) and item objects
// (t_data_statitemobject: how an item type is read on a product class), with the poll schedule.
//
// Every operation runs on the caller's connection and gives 0 at once, touching nothing, when it
// is null. Results: 1 success, 0 failure unless said otherwise. Updates and the delete answer 1
// whenever the statement ran, whatever number of rows it changed.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"
#include "server/modules/telemetry/device_filter.h"

// The most ports an item object may name: a monitor read queues one RPC per port in a session.
inline constexpr int kMaxPortNum = 64;
// Whether a port count may be stored.
inline bool isStorablePortNum(int portNum) { return portNum >= 1 && portNum <= kMaxPortNum; }
// A stored port count as it is used: rows written before the bound are cut to it; below 1, none.
inline int usablePortNum(int portNum) { return portNum < 1 ? 0 : (portNum > kMaxPortNum ? kMaxPortNum : portNum); }

class TDataStatDevice {
 public:
  int ITEMTYPE = 0;
  int DEVICEID = 0;
  int PORTNUM = 0;           // item objects: ports of the item on the product class
  std::string NAME;          // lists: device name, up to 80 bytes
  std::string PRODUCTCLASS;  // lists: device product class; item objects: DEVICETYPE
  std::string OUI;
  std::string SERIALNUMBER;
  std::string IPADDRESS;
  int POLLINTERVAL = 0;  // seconds
  int LASTTIME = 0;      // seconds since 1970-01-01 UTC
  int STATUS = 0;        // 0 active, 1 suspended
  int ID = 0;            // item-object id; nothing fills it
  std::string RPCNAME;
  std::string OBJNAME;
  std::string VALUETYPE;

  // Inserts the monitor item; -1 when the (ITEMTYPE, DEVICEID) pair is already there.
  int addDataStatDevice(DbConnection* conn) const;
  // Sets POLLINTERVAL and STATUS of the pair's row.
  int modifyDataStatDevice(DbConnection* conn) const;
  int modifyDataStatDevicePollInterval(DbConnection* conn) const;
  int modifyDataStatDeviceStatus(DbConnection* conn) const;
  int modifyDataStatDeviceLastTime(DbConnection* conn) const;
  // Inserts the item object (ITEMTYPE, PRODUCTCLASS as DEVICETYPE, PORTNUM, RPCNAME, OBJNAME, VALUETYPE);
  // 0 for a PORTNUM outside 1..kMaxPortNum.
  int addDataStatItemObject(DbConnection* conn) const;

  // Active items of online devices whose LASTTIME + POLLINTERVAL is at most now, with LASTTIME
  // set to now. "Now" is the real time, seconds since 1970-01-01 UTC. Writes nothing.
  static int queryShouldExecuteDeviceItem(DbConnection* conn, std::vector<TDataStatDevice>& list);
  static int queryShouldExecuteDeviceItem(DbConnection* conn, int64_t now, std::vector<TDataStatDevice>& list);

  // Monitor items joined with their devices, under the filter's terms.
  static int queryDataStatDevice(DbConnection* conn, const telemetry::DataStatDeviceFilter& filter,
                                 std::vector<TDataStatDevice>& list);
  static int queryAllDataStatDevice(DbConnection* conn, std::vector<TDataStatDevice>& list);
  // LASTTIME of the pair into lastTime (unchanged when there is no row); 1 when the query ran.
  static int queryDataStatDeviceLastTime(DbConnection* conn, int deviceId, int itemType, int& lastTime);
  // -1 the pair exists, 1 it does not, 0 failure.
  static int isDataStatDeviceExist(DbConnection* conn, int itemType, int deviceId);
  static int deleteDataStatDevice(DbConnection* conn, int itemType, int deviceId);
  // 1 an item object exists for the pair, -1 none, 0 failure.
  static int isDataStatItemObjectExist(DbConnection* conn, int itemType, const std::string& deviceType);
  // Ports of the item on the device's product class, else of the "default" item object; 0 when none.
  static int GetDevicePortNum(DbConnection* conn, int itemType, int deviceId);
};
