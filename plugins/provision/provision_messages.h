#pragma once
// What every request of the provisioning plug-in shares: the module number, the frame parameters
// of a message and the byte limits with which the provisioning module reads request texts. A text
// over its limit is refused here, before any connection opens (the module would stay silent).
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/common/changed_meanwhile.h"
#include "plugins/host/device_records.h"
#include "plugins/common/hub_request.h"
#include "plugins/provision/records.h"

namespace qarv::provision {

namespace provision_gui {

using qarv::plugin::HubMessage;
using qarv::plugin::HubRequest;
using qarv::plugin::ItemListOptions;
using qarv::plugin::ListOptions;
using qarv::plugin::ReplyFields;
using qarv::plugin::RequestBody;

constexpr uint8_t kModule = 3;
constexpr int kShortWaitMs = 5000;
constexpr int kListWaitMs = 8000;
constexpr int kDeviceListWaitMs = 60000;

// Module, group, command, name, request buffer, reply buffer and the wait for each reply packet.
constexpr qarv::plugin::HubMessage message(uint8_t group, uint8_t command, const char* name, int requestSize,
                                           int replySize, int waitMs = kShortWaitMs) {
  return qarv::plugin::HubMessage{kModule, group, command, name, requestSize, replySize, waitMs};
}

// UTF-8 bytes the module reads of each request text.
constexpr int kLoginBytes = 100;
constexpr int kTextBytes = 256;  // descriptions, device-type texts, backup folders
constexpr int kTemplateNameBytes = 30;  // template names, configuration task names
constexpr int kCreatorBytes = 100;      // creator of a configuration task
constexpr int kSoftTaskTextBytes = 99;  // name and creator of a software task
constexpr int kSoftwareNameBytes = 64;  // software names and versions
constexpr int kBackupNameBytes = 29;
constexpr int kFaultStringBytes = 1024;  // a CPE's fault text of a task's device: 256 characters
constexpr int kBackupCreatorBytes = 30;
constexpr int kConditionBytes = 199;

// Capacity with which reply texts are read (the terminating zero included).
constexpr int kReplyTextCapacity = 257;

// Ids a packet of the multi-packet requests.
constexpr int kDeleteIdsPerPacket = 300;
constexpr int kDeviceIdsPerPacket = 50;

// The reply of most changes: the result alone.
bool readResult(ReplyFields& r, int& result);

// Ids behind the login, 300 a packet (the delete requests), one reply awaited as long as `m` says;
// an empty list is 0 at once.
int deleteIdsRequest(const HubMessage& m, const std::string& hubHost, int hubPort, const std::string& login,
                     const std::vector<int>& ids);
// Device ids behind the login and two integers, 50 a packet; an empty list is 0 at once. With
// `modifySeq` the task's change counter follows the two (the rest of a change of the task) and takes
// the one the module holds afterwards; kChangedMeanwhile, who and when in `who`.
int addDeviceIdsRequest(const HubMessage& m, const std::string& hubHost, int hubPort, const std::string& login,
                        const char* firstField, int first, int taskId, const std::vector<DeviceData>& devices,
                        int* modifySeq = nullptr, qarv::plugin::ChangedMeanwhile* who = nullptr);
// The reply of a change that carried a counter: the result, then the counter now into `modifySeq`
// (kept when the module gives none; not kept when null), or who changed the record and when.
bool readCountedResult(ReplyFields& r, int& result, int* modifySeq, qarv::plugin::ChangedMeanwhile* who);
// The devices of a task (task id, device id, finish status a record), appended to `devices`.
int taskDevicesRequest(const HubMessage& m, const std::string& hubHost, int hubPort, int taskId, const char* label,
                       std::vector<TaskDeviceData>& devices);

}  // namespace provision_gui

}  // namespace qarv::provision
