#pragma once
// What every request of the provisioning plug-in shares: the module number, the frame parameters
// of a message and the byte limits with which the provisioning module reads request texts. A text
// over its limit is refused here, before any connection opens (the module would stay silent).
#include <cstdint>

#include "plugins/common/hub_request.h"

namespace provision_gui {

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
constexpr int kBackupCreatorBytes = 30;
constexpr int kConditionBytes = 199;

// Capacity with which reply texts are read (the terminating zero included).
constexpr int kReplyTextCapacity = 257;

// Ids a packet of the multi-packet requests.
constexpr int kDeleteIdsPerPacket = 300;
constexpr int kDeviceIdsPerPacket = 50;

}  // namespace provision_gui
