/*
 * Sends the telemetry messages to the hub and reads their replies. Each function pairs one
 * HubMessage constant with a lambda that writes the request fields and a reader for the reply,
 * then hands both to a HubRequest: exchange for a result code, record for a single value, list for
 * rows. The fields are written and read in the order of the && chains, which stop at the first one
 * that fails. Rows are appended to the caller's vector only once they are complete.
 */
#include "plugins/telemetry/telemetry_requests.h"

#include "plugins/common/hub_request.h"

namespace qarv::telemetry {

using qarv::plugin::HubMessage;
using qarv::plugin::HubRequest;
using qarv::plugin::ListOptions;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;

namespace {

constexpr int kLoginBytes = 100;  // the module reads at most 100 bytes of the login name
constexpr int kDeviceTypeBytes = 64;
constexpr int kRpcNameBytes = 30;
constexpr int kObjNameBytes = 512;
constexpr int kValueTypeBytes = 20;
// The limits from here on match the field sizes noted beside the record members in
// telemetry_records.h, so a change belongs in both places.
constexpr int kNameBytes = 80;
constexpr int kShortTextBytes = 64;
constexpr int kOuiBytes = 6;
constexpr int kDataBytes = 256;

// module, group, command, name, request buffer, reply buffer, wait per packet
const HubMessage AddDataStatDevice{5, 1, 1, "AddDataStatDevice", 512, 100, 5000};
const HubMessage ModifyDataStatDevice{5, 1, 2, "ModifyDataStatDevice", 512, 100, 5000};
const HubMessage ModifyDataStatDevicePollInterval{5, 1, 3, "ModifyDataStatDevicePollInterval", 512, 100, 5000};
// The queries that return rows have a 4096-byte reply buffer and a wait of 8000, against 100 and
// 5000 for the messages that change a monitor.
const HubMessage QueryDataStatDevice{5, 1, 4, "QueryDataStatDevice", 512, 4096, 8000};
const HubMessage QueryDataStatDeviceLastTime{5, 1, 5, "QueryDataStatDeviceLastTime", 512, 256, 5000};
const HubMessage QueryAllDataStatDevice{5, 1, 6, "QueryAllDataStatDevice", 512, 4096, 8000};
// The command numbers have gaps (6 to 8, 9 to 16, 16 to 18), so a new one cannot be found by
// counting on.
const HubMessage DeleteDataStatDevice{5, 1, 8, "DeleteDataStatDevice", 100, 100, 5000};
const HubMessage AddDataStatItemObject{5, 1, 9, "AddDataStatItemObject", 512, 100, 5000};
const HubMessage VerifyDataStatItemObjectExist{5, 1, 16, "VerifyDataStatItemObjectExist", 512, 4096, 5000};
const HubMessage QueryLastUpdateDataResult{5, 1, 18, "QueryLastUpdateDataResult", 512, 4096, 8000};

// Has the shape exchange expects of a reader, so a function whose reply is just a result code
// passes it directly.
bool readResult(ReplyFields& r, int& result) { return r.readInt("retcode", result); }

// One monitor of a list reply; lastTime and portIndex stay 0.
bool readMonitor(ReplyFields& r, std::vector<DataStatDevice>& out) {
  // Filled as a local and appended at the end, so a row with a missing field never reaches the
  // vector. Rows appended by earlier calls stay there, which is why callers must look at the
  // result before they use the list.
  DataStatDevice d;
  // The field names must match the message letter by letter, including the mixed case of
  // SerialNumber.
  if (!r.readInt("itemtype", d.itemType) || !r.readInt("deviceid", d.deviceId) ||
      !r.readText("devicename", d.deviceName, kNameBytes) ||
      !r.readText("productclass", d.productClass, kShortTextBytes) || !r.readText("oui", d.oui, kOuiBytes) ||
      !r.readText("SerialNumber", d.serialNumber, kShortTextBytes) ||
      !r.readText("ipaddress", d.ipAddress, kShortTextBytes) || !r.readInt("pollinterval", d.pollInterval) ||
      !r.readInt("status", d.status))
    return false;
  out.push_back(std::move(d));
  return true;
}

// Shared by the filtered and the full query, which differ only in their message and in the body
// they send.
int monitorList(HubRequest& req, const qarv::plugin::BodyFn& body, std::vector<DataStatDevice>& monitors) {
  ListOptions options;
  options.label = "Parse Device Type";
  return req.list(body, [&](ReplyFields& r) { return readMonitor(r, monitors); }, options);
}

}  // namespace

int addDataStatDeviceRequest(const std::string& hubHost, int hubPort, const std::string& loginName,
                             const DataStatDevice& m) {
  HubRequest req(hubHost, hubPort, AddDataStatDevice);
  return req.exchange(
      [&](RequestBody& b) {
        // Item type and device id identify the monitor; its name, product class and address stay
        // in the client and are not sent.
        return b.addText("Login operator", loginName, kLoginBytes) && b.addInt("itemtype", m.itemType) &&
               b.addInt("deviceid", m.deviceId) && b.addInt("pollinterval", m.pollInterval) &&
               b.addInt("lasttime", m.lastTime) && b.addInt("status", m.status);
      },
      readResult);
}

int modifyDataStatDeviceRequest(const std::string& hubHost, int hubPort, const std::string& loginName,
                                const DataStatDevice& m, int operationCode) {
  HubRequest req(hubHost, hubPort, ModifyDataStatDevice);
  return req.exchange(
      [&](RequestBody& b) {
        // The whole set of values goes out for every operation code, so the caller must fill them
        // even to enable or suspend. A monitor taken from a list reply has lastTime 0, and that 0
        // is sent unless the caller sets it first, for example with
        // queryDataStatDeviceLastTimeRequest.
        return b.addText("Login operator", loginName, kLoginBytes) && b.addInt("opercode", operationCode) &&
               b.addInt("itemtype", m.itemType) && b.addInt("deviceid", m.deviceId) &&
               b.addInt("pollinterval", m.pollInterval) && b.addInt("lasttime", m.lastTime) &&
               b.addInt("status", m.status);
      },
      readResult);
}

int modifyDataStatDevicePollIntervalRequest(const std::string& hubHost, int hubPort, const std::string& loginName,
                                            const DataStatDevice& m) {
  HubRequest req(hubHost, hubPort, ModifyDataStatDevicePollInterval);
  return req.exchange(
      [&](RequestBody& b) {
        // Neither lasttime nor status is sent, so outdated values of these in the caller's record
        // do not travel along.
        return b.addText("Login operator", loginName, kLoginBytes) && b.addInt("itemtype", m.itemType) &&
               b.addInt("deviceid", m.deviceId) && b.addInt("pollinterval", m.pollInterval);
      },
      readResult);
}

int queryDataStatDeviceRequest(const std::string& hubHost, int hubPort, const std::string& condition,
                               std::vector<DataStatDevice>& monitors) {
  HubRequest req(hubHost, hubPort, QueryDataStatDevice);
  // The condition goes out as the caller built it, for example "ITEMTYPE=0 AND"; the trailing AND
  // is part of the form the module parses.
  return monitorList(
      req, [&](RequestBody& b) { return b.addText("Content", condition, kMonitorConditionMaxBytes); }, monitors);
}

int queryDataStatDeviceLastTimeRequest(const std::string& hubHost, int hubPort, int itemType, int deviceId,
                                       int& lastTime) {
  HubRequest req(hubHost, hubPort, QueryDataStatDeviceLastTime);
  // The reader writes straight into the caller's lastTime; the return value, not that number,
  // tells whether it was read.
  return req.record([&](RequestBody& b) { return b.addInt("itemtype", itemType) && b.addInt("deviceid", deviceId); },
                    [&](ReplyFields& r) { return r.readInt("lasttime", lastTime); });
}

int queryAllDataStatDeviceRequest(const std::string& hubHost, int hubPort, std::vector<DataStatDevice>& monitors) {
  HubRequest req(hubHost, hubPort, QueryAllDataStatDevice);
  // The full query has no request fields, hence the null body.
  return monitorList(req, nullptr, monitors);
}

int deleteDataStatDeviceRequest(const std::string& hubHost, int hubPort, const std::string& loginName, int itemType,
                                int deviceId) {
  HubRequest req(hubHost, hubPort, DeleteDataStatDevice);
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", loginName, kLoginBytes) && b.addInt("itemtype", itemType) &&
               b.addInt("deviceid", deviceId);
      },
      readResult);
}

int addDataStatItemObjectRequest(const std::string& hubHost, int hubPort, const std::string& loginName,
                                 DataStatItemObject& o) {
  HubRequest req(hubHost, hubPort, AddDataStatItemObject);
  // The object is taken by non-const reference because the reply's id is stored in it. The id is
  // read whatever the result code says, so a reply with a retcode but no id still fails the
  // reader.
  return req.exchange(
      [&](RequestBody& b) {
        return b.addText("Login operator", loginName, kLoginBytes) && b.addInt("itemtype", o.itemType) &&
               b.addText("devicetype", o.deviceType, kDeviceTypeBytes) && b.addInt("portnum", o.portNum) &&
               b.addText("rpcname", o.rpcName, kRpcNameBytes) && b.addText("objname", o.objName, kObjNameBytes) &&
               b.addText("valuetype", o.valueType, kValueTypeBytes);
      },
      [&](ReplyFields& r, int& result) { return readResult(r, result) && r.readInt("id", o.id); });
}

int verifyDataStatItemObjectExistRequest(const std::string& hubHost, int hubPort, int itemType,
                                         const std::string& deviceType) {
  HubRequest req(hubHost, hubPort, VerifyDataStatItemObjectExist);
  return req.exchange(
      [&](RequestBody& b) {
        // The pair of item type and device type is the key here; the reply brings back a result
        // code and no fields of the object.
        return b.addInt("itemtype", itemType) && b.addText("devicetype", deviceType, kDeviceTypeBytes);
      },
      readResult);
}

int queryLastUpdateDataResultRequest(const std::string& hubHost, int hubPort, int itemType, int deviceId,
                                     int& lastTime, std::vector<DataStatResult>& samples) {
  HubRequest req(hubHost, hubPort, QueryLastUpdateDataResult);
  ListOptions options;
  options.label = "Parse Device Type";
  // Stays -1 if progress is never called, so that "no report" is not mistaken for "no samples";
  // then the list result alone decides.
  int count = -1;
  // lastTime works both ways: the body below sends the caller's value, and the reply's value then
  // replaces it. Nothing restores the old one when the function returns 0, so a caller that needs
  // it must keep a copy.
  options.packetHead = [&](ReplyFields& r) { return r.readInt("lasttime", lastTime); };
  options.progress = [&](int packets, int) { count = packets; };
  const int result = req.list(
      [&](RequestBody& b) {
        return b.addInt("itemtype", itemType) && b.addInt("deviceid", deviceId) && b.addInt("lasttime", lastTime);
      },
      [&](ReplyFields& r) {
        DataStatResult s;
        if (!r.readInt("id", s.id) || !r.readInt("itemtype", s.itemType) || !r.readInt("deviceid", s.deviceId) ||
            !r.readInt("time", s.time) || !r.readInt("portindex", s.portIndex) ||
            !r.readText("data", s.data, kDataBytes))
          return false;
        samples.push_back(std::move(s));
        return true;
      },
      options);
  // An empty list counts as success for list, so the extra test turns it into 0; a caller cannot
  // tell it from a failed query by the return value.
  return result == 1 && count != 0 ? 1 : 0;  // count 0: no new sample
}

}  // namespace qarv::telemetry
