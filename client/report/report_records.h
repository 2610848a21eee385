#pragma once
// The records of a statistics report's result tables: one per port-status sample, one per
// utilisation sample or traffic rate; and StatInfo, one report table over a run of result lists.
#include <vector>

struct PortStatusStatData {
  int itemType = 0;
  int deviceId = 0;
  int portIndex = 0;
  int time = 0;
  int status = 0;        // 1 when the sample reads as a non-zero integer
  int status0Count = 0;  // samples up to this one with status 0
  int status1Count = 0;
};

struct UtilizationFlowStatData {
  int itemType = 0;
  int deviceId = 0;
  int portIndex = 0;
  int time = 0;
  double value = 0;  // percent, or bit/s for traffic
  double minValue = 0;
  double avgValue = 0;
  double maxValue = 0;
};

struct StatInfo {
  int itemType = 0;
  int count = 0;  // consecutive lists of the group
  int first = 0;  // index of the group's first list in its result table
};

using PortStatusTable = std::vector<std::vector<PortStatusStatData>>;
using UtilizationFlowTable = std::vector<std::vector<UtilizationFlowStatData>>;
