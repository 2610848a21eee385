#include "client/report/port_sample_query.h"

#include "plugins/common/hub_request.h"

using qarv::plugin::HubMessage;
using qarv::plugin::HubRequest;
using qarv::plugin::ListOptions;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;

namespace {
constexpr int kDataBytes = 256;
const HubMessage QueryPortDataResult{5, 1, 19, "QueryPortDataResult", 512, 4096, 10000};
}  // namespace

int queryPortDataResultRequest(const std::string& hubHost, int hubPort, int itemType, int deviceId, int portIndex,
                               int startTime, int endTime, int sampleTime, std::vector<DataStatResult>& samples,
                               const std::atomic<bool>* stop) {
  HubRequest req(hubHost, hubPort, QueryPortDataResult);
  ListOptions options;
  options.label = "Parse Device Type";
  options.zeroCountResult = kPortSamplesNone;
  bool stopped = false;
  const int result = req.list(
      [&](RequestBody& b) {
        return b.addInt("itemtype", itemType) && b.addInt("deviceid", deviceId) && b.addInt("portindex", portIndex) &&
               b.addInt("starttime", startTime) && b.addInt("endtime", endTime) && b.addInt("sampletime", sampleTime);
      },
      [&](ReplyFields& r) {
        if (stop && stop->load()) {
          stopped = true;
          return false;
        }
        DataStatResult s;
        if (!r.readInt("id", s.id) || !r.readInt("itemtype", s.itemType) || !r.readInt("deviceid", s.deviceId) ||
            !r.readInt("time", s.time) || !r.readInt("portindex", s.portIndex) ||
            !r.readText("data", s.data, kDataBytes))
          return false;
        samples.push_back(std::move(s));
        return true;
      },
      options);
  if (stopped) return kPortSamplesFailed;
  if (result == 1) return kPortSamplesRead;
  if (result == kPortSamplesNone && req.outcome() == qarv::plugin::Outcome::Done) return kPortSamplesNone;
  return kPortSamplesFailed;
}
