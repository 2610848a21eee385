#pragma once
// The monitor items a CWMP session reads on one device: its active items joined with the item
// objects of its exact product class, or of "default" for an item type that has none of its own.

#include <string>
#include <vector>

#include "platform/datavault/datavault.h"

class TMonitorDataStat {
 public:
  int ITEMTYPE = 0;
  int DEVICEID = 0;
  int POLLINTERVAL = 0;
  std::string PRODUCTCLASS;  // up to 64 bytes
  int PORTNUM = 0;
  std::string RPCNAME;      // up to 30 bytes
  char OBJNAME[512] = {0};  // up to 511 bytes, zero-filled
};

// Appends one record per (active item, item object) of the device with that OUI and serial number.
// 1 when the item query ran (the list may gain nothing); 0 for a null connection, an unknown
// device or a failed query, the list then untouched.
int getMonitorDataStatItem(DbConnection* conn, std::string oui, std::string serialNumber,
                           std::vector<TMonitorDataStat>& list);
