#pragma once
// The records of the telemetry messages: a monitor (one item type watched on one device), one
// collected sample and how an item is read on a device type; plus the item-type vocabulary.
#include <string>

namespace qarv::telemetry {

struct DataStatDevice {
  int itemType = 0;
  int deviceId = 0;
  std::string deviceName;    // at most 80 bytes as received
  std::string productClass;  // 64
  std::string oui;           // 6
  std::string serialNumber;  // 64
  std::string ipAddress;     // 64
  int pollInterval = 0;
  int lastTime = 0;   // list replies carry none: 0
  int status = 0;     // 0 active, 1 suspended
  int portIndex = 0;  // the port the statistics report ticks; no message carries it
};

struct DataStatResult {
  int id = 0;
  int itemType = 0;
  int deviceId = 0;
  int time = 0;
  int portIndex = 0;
  std::string data;  // a percentage or a counter as text, at most 256 bytes
};

struct DataStatItemObject {
  int id = 0;
  int itemType = 0;
  int portNum = 0;
  std::string deviceType;  // a product class or "default"
  std::string rpcName;
  std::string objName;
  std::string valueType;
};

namespace telemetry {

constexpr int kItemTypeCount = 14;
constexpr int kStatusActive = 0;
constexpr int kStatusSuspended = 1;

// Text ids: 55104 + item type, 55012 + status.
constexpr int kItemTypeTextBase = 55104;
constexpr int kStatusTextBase = 55012;

// Which chart shows an item type: 0 port status, 1 utilisation, 2 traffic.
enum ChartKind { kPortStatusChart = 0, kUtilizationChart = 1, kFlowChart = 2 };
inline ChartKind chartKindOf(int itemType) {
  switch (itemType) {
    case 2: case 5: case 8: case 11: return kPortStatusChart;
    case 0: case 1: return kUtilizationChart;
    default: return kFlowChart;
  }
}

// The text of an item type or a status as the lists show it; "?" for a value outside the
// vocabulary (a row written by another tool must not read a neighbouring text).
std::string itemTypeText(int itemType);
std::string statusText(int status);

// The title of a chart: "00AABB-SN1 (IP Address: 192.0.2.1, Device Type: GW-1000)" in the
// language's own punctuation.
inline constexpr unsigned kDeviceTitleText = 55144;
std::string deviceTitle(const DataStatDevice& m);

}  // namespace telemetry

}  // namespace qarv::telemetry
