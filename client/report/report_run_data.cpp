/*
 * Turns the sample lists fetched for one report run into the result tables the report reads.
 * aggregateSamples drives it: port-status lists become running counts, traffic readings become
 * rates and then running statistics, and utilisation values go to the statistics directly. A list
 * that yields nothing adds no entry to its result table, so a position there need not match the
 * one in the sample lists. The result tables are appended to, so an object used for a second run
 * needs clearRun first.
 */
#include "client/report/report_run_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "plugins/host/device_records.h"
#include "platform/toolbelt/log.h"
#include "plugins/telemetry/value_text.h"

using namespace qarv::telemetry;

namespace {

void logSkipped(const DataStatResult& s, const char* kind) {
  qarv_log(4, 0, "report", "%s sample %d of item %d, device %d, port %d at %d is no number: left out", kind, s.id,
           s.itemType, s.deviceId, s.portIndex, s.time);
}

// Running value, least, mean and greatest over the values in order.
std::vector<UtilizationFlowStatData> runningStats(const std::vector<DataStatResult>& samples,
                                                  const std::vector<double>& values) {
  // samples and values run in parallel, and the ids come from the first sample, so a list must
  // hold one item, device and port. Without values the loop never runs and samples[0] is not
  // touched.
  std::vector<UtilizationFlowStatData> out;
  out.reserve(values.size());
  for (size_t k = 0; k < values.size(); ++k) {
    UtilizationFlowStatData r;
    r.itemType = samples[0].itemType;
    r.deviceId = samples[0].deviceId;
    r.portIndex = samples[0].portIndex;
    r.time = samples[k].time;
    const double x = values[k];
    r.value = x;
    if (k == 0) {
      r.minValue = r.avgValue = r.maxValue = x;
    } else {
      const UtilizationFlowStatData& p = out.back();
      r.maxValue = x > p.maxValue ? x : p.maxValue;
      r.minValue = x < p.minValue ? x : p.minValue;
      // The mean so far is weighted by the k values behind it: 10, 20, 60 give 10, then (1 * 10 +
      // 20) / 2 = 15, then (2 * 15 + 60) / 3 = 30.
      r.avgValue = (static_cast<double>(k) * p.avgValue + x) / static_cast<double>(k + 1);
    }
    out.push_back(r);
  }
  return out;
}

}  // namespace

std::string monitorDeviceText(const DataStatDevice& m) {
  return DeviceLabel(m.deviceName, MakeDeviceKey(m.oui, m.serialNumber));
}

// An item type without a case of its own counts as traffic, so a new utilisation or status type
// needs a case here.
ReportKind reportKindOf(int itemType) {
  switch (itemType) {
    case 0: case 1: return ReportKind::Utilization;
    case 2: case 5: case 8: case 11: return ReportKind::PortStatus;
    default: return ReportKind::Flow;
  }
}

std::string rateText(double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
  return ec == std::errc() ? std::string(text, end) : std::string("0");
}

// Going through the text gives the same double that aggregateFlow gets when it reads a rate back.
double roundTo15Digits(double value) {
  double v = 0;
  telemetry::decimalValue(rateText(value), v);
  return v;
}

void ReportRunData::clearRun() {
  portStatusSamples.clear();
  flowSamples.clear();
  utilizationSamples.clear();
  portStatusStats.clear();
  flowStats.clear();
  utilizationStats.clear();
  selectedMonitors.clear();
  skippedSamples = 0;
  // These run parallel to the sample lists; entries left from an earlier run would tie a new list
  // to the wrong monitor.
  flowMonitors.clear();
  utilizationMonitors.clear();
  leftOut.clear();
}

void ReportRunData::aggregateSamples() {
  for (const auto& list : portStatusSamples) aggregatePortStatus(list);
  // The aggregation stands first in the condition, so a list without a monitor index is still
  // aggregated and only its leftOut entry falls away.
  for (size_t k = 0; k < flowSamples.size(); ++k)
    if (!aggregateFlow(flowSamples[k]) && k < flowMonitors.size())
      leftOut.push_back({flowMonitors[k], LeftOutReason::NoRate});
  for (size_t k = 0; k < utilizationSamples.size(); ++k)
    if (!aggregateUtilization(utilizationSamples[k]) && k < utilizationMonitors.size())
      leftOut.push_back({utilizationMonitors[k], LeftOutReason::NoNumber});
  // Traffic entries were added before utilisation ones; sorting by monitor index brings back the
  // order of the ticks, and a stable sort keeps one monitor's entries in the order they were
  // added.
  std::stable_sort(leftOut.begin(), leftOut.end(),
                   [](const LeftOutMonitor& a, const LeftOutMonitor& b) { return a.monitor < b.monitor; });
}

void ReportRunData::aggregatePortStatus(const std::vector<DataStatResult>& samples) {
  if (samples.empty()) return;
  std::vector<PortStatusStatData> out;
  out.reserve(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // Each row starts as a copy of the one before, which carries the ids and both counts on: "1",
    // "0", "1" gives up counts 1, 1, 2 and down counts 0, 1, 1.
    PortStatusStatData r = i == 0 ? PortStatusStatData{} : out.back();
    if (i == 0) {
      r.itemType = samples[0].itemType;
      r.deviceId = samples[0].deviceId;
      r.portIndex = samples[0].portIndex;
    }
    r.time = samples[i].time;
    long long v = 0;
    // Data that does not read as an integer counts as status 0; unlike in the other two kinds, the
    // sample is not skipped.
    r.status = telemetry::leadingInteger(samples[i].data, v) && v != 0 ? 1 : 0;
    (r.status ? r.status1Count : r.status0Count) += 1;
    out.push_back(r);
  }
  portStatusStats.push_back(std::move(out));
}

int ReportRunData::buildRateSamples(const std::vector<DataStatResult>& samples, std::vector<DataStatResult>& rates) {
  if (samples.size() < 2) return 0;
  // Only numeric readings take part; a reading that is no number is left out and logged.
  std::vector<std::pair<const DataStatResult*, double>> readings;
  for (const DataStatResult& s : samples) {
    double v = 0;
    if (telemetry::decimalValue(s.data, v)) {
      readings.emplace_back(&s, v);
    } else {
      ++skippedSamples;
      logSkipped(s, "Traffic");
    }
  }
  // Pairs are neighbours among the numeric readings, so a rate spans a reading that was left out:
  // with 0 s and 600 s numeric and 300 s not, one rate covers the 600 s.
  for (size_t i = 1; i < readings.size(); ++i) {
    const double d = readings[i].second - readings[i - 1].second;
    // Widened before subtracting, so two int times far apart cannot overflow.
    const long long dt = static_cast<long long>(readings[i].first->time) - readings[i - 1].first->time;
    if (d < 0 || dt <= 0) continue;  // the counter went back, or no time passed: no rate
    DataStatResult rate = *readings[i].first;
    // Bytes become bits: 1,000,000 more over 3600 s is 8,000,000 / 3600, stored as
    // 2222.22222222222.
    rate.data = rateText(d * 8 / static_cast<double>(dt));
    rates.push_back(std::move(rate));
  }
  // Says only that there were enough samples; rates may still be empty, which aggregateFlow checks
  // itself.
  return 1;
}

bool ReportRunData::aggregateFlow(const std::vector<DataStatResult>& samples) {
  std::vector<DataStatResult> rates;
  if (!buildRateSamples(samples, rates) || rates.empty()) return false;
  std::vector<double> values;
  values.reserve(rates.size());
  for (const DataStatResult& r : rates) {
    double v = 0;
    telemetry::decimalValue(r.data, v);
    values.push_back(v);
  }
  flowStats.push_back(runningStats(rates, values));
  return true;
}

bool ReportRunData::aggregateUtilization(const std::vector<DataStatResult>& samples) {
  // Grows in step with values, so each row keeps the time of its own sample after others were
  // skipped.
  std::vector<DataStatResult> kept;
  std::vector<double> values;
  for (const DataStatResult& s : samples) {
    double v = 0;
    if (telemetry::decimalValue(s.data, v)) {
      kept.push_back(s);
      values.push_back(v);
    } else {
      ++skippedSamples;
      logSkipped(s, "Utilisation");
    }
  }
  if (kept.empty()) return false;
  utilizationStats.push_back(runningStats(kept, values));
  return true;
}
