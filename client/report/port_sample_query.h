#pragma once
// QueryPortDataResult (module 5, group 1, command 19): the samples of one item and port of a
// device between two times, thinned by the module to one per sample time.
//
// Easy to get wrong: a reply of count 0 means "no sample", while a reply that is only a header is
// the hub's refusal; the report tells the two apart.
#include <atomic>
#include <string>
#include <vector>

#include "plugins/telemetry/telemetry_records.h"

using qarv::telemetry::DataStatDevice;
using qarv::telemetry::DataStatResult;

constexpr int kPortSamplesRead = 1;
constexpr int kPortSamplesNone = 0;     // the module found no sample
constexpr int kPortSamplesFailed = -1;  // refused, no reply, a reply that does not parse, or stopped

// Appends the samples in arrival order (never empties `samples`). `stop`, when given, is checked
// after every packet: set, the reading ends with kPortSamplesFailed.
int queryPortDataResultRequest(const std::string& hubHost, int hubPort, int itemType, int deviceId, int portIndex,
                               int startTime, int endTime, int sampleTime, std::vector<DataStatResult>& samples,
                               const std::atomic<bool>* stop = nullptr);
