#pragma once
// What one report run holds: the ticked monitors, the period, the sample lists fetched per monitor
// or port, and the result tables the aggregation makes of them. The settings form holds one; a
// run fills a fresh one on a worker and hands it over whole.
//
// Easy to get wrong: traffic samples are counter readings; a rate needs two samples with a later
// time and a counter that did not go back, so a list can give no result at all.
#include <string>
#include <vector>

#include "client/report/report_records.h"
#include "plugins/telemetry/telemetry_records.h"

using qarv::telemetry::DataStatDevice;
using qarv::telemetry::DataStatResult;

// The three kinds of item types in a report.
enum class ReportKind { Utilization, PortStatus, Flow };
ReportKind reportKindOf(int itemType);

// Why a ticked monitor or port gives the report nothing.
enum class LeftOutReason {
  NoSamples,  // the module holds no sample of it in the period
  NotRead,    // its samples could not be read from the hub
  NoRate,     // traffic: fewer than two readings with a rising counter, so no rate
  NoNumber,   // utilisation: no sample is a number
};
struct LeftOutMonitor {
  size_t monitor = 0;  // index in selectedMonitors
  LeftOutReason reason = LeftOutReason::NoSamples;
};

// How the settings tree and the report's messages name a monitor's device (DeviceLabel).
std::string monitorDeviceText(const DataStatDevice& m);

struct ReportRunData {
  std::vector<std::vector<DataStatResult>> portStatusSamples;
  std::vector<std::vector<DataStatResult>> flowSamples;
  std::vector<std::vector<DataStatResult>> utilizationSamples;
  PortStatusTable portStatusStats;
  UtilizationFlowTable flowStats;
  UtilizationFlowTable utilizationStats;
  std::vector<DataStatDevice> selectedMonitors;
  int startTime = 0;
  int endTime = 0;
  int sortOrder = 0;  // 0 ascending, 1 descending
  // Samples whose value was no number and were left out (each one is logged).
  int skippedSamples = 0;
  // The index in selectedMonitors of each list of flowSamples and utilizationSamples, filled by
  // the run alongside them (a list without one is aggregated all the same).
  std::vector<size_t> flowMonitors;
  std::vector<size_t> utilizationMonitors;
  // The ticked monitors and ports that the report leaves out, and why, in the order of the ticks.
  std::vector<LeftOutMonitor> leftOut;

  // Port-status lists first, then traffic, then utilisation; appends to the result tables.
  void aggregateSamples();
  void aggregatePortStatus(const std::vector<DataStatResult>& samples);
  // Each true when the list gave the result table a part.
  bool aggregateFlow(const std::vector<DataStatResult>& samples);
  bool aggregateUtilization(const std::vector<DataStatResult>& samples);
  // The rates of consecutive counter pairs, as copies of the later sample whose data is the rate;
  // 0 when there are fewer than two samples, else 1.
  int buildRateSamples(const std::vector<DataStatResult>& samples, std::vector<DataStatResult>& rates);

  // Empties everything a run fills (the period and the order stay).
  void clearRun();
  bool noResult() const { return portStatusStats.empty() && flowStats.empty() && utilizationStats.empty(); }
};

// A rate of bit/s as the statistics use it: rounded to 15 significant digits, written and read
// with the point whatever the user's locale.
std::string rateText(double value);
double roundTo15Digits(double value);
