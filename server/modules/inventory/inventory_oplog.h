#pragma once
// The inventory module's operation-log records: one per operator change (devices, groups, device
// types) and per piece of work queued for a device (RPC operations, ping tests). Withdrawing queued
// work again (DeleteRpcOperator, StopIPPing) is the client's housekeeping of the logged action; an RPC
// operation withdrawn before it ran turns its queueing's record failed, with why, and a ping test
// stopped before the device reported its result leaves a failed record saying how far it got.
// Easy to get wrong: a record is written with a connection of the pool while the handler still
// holds it, and only after the change was committed or rolled back (the writer commits).
#include <string>

#include "server/modules/inventory/request.h"

namespace inventory {

// Language text ids of the descriptions.
enum OperLogText : int {
  kLogAddDevice = 60101,
  kLogModifyDevice = 60102,
  kLogDeleteDevice = 60103,
  kLogAddGroup = 60104,
  kLogModifyGroup = 60105,
  kLogDeleteGroup = 60106,
  kLogAddType = 60107,
  kLogModifyType = 60108,
  kLogDeleteType = 60109,
  kLogQueueRpc = 60110,
  kLogStartPing = 60111,
  kLogDevicePresent = 60112,  // AddDevice of a device already there: no failure, nothing changed
  kLogPingWithoutResult = 60190,
};
// Why a ping test ended without a result: the device never started it, started it and never
// reported, or could not run it.
constexpr int kWhyPingNeverStarted = 65190;
constexpr int kWhyPingNotReported = 65191;
constexpr int kWhyPingFailed = 65192;
// The reason of a save refused because another operator saved the record since the form read it.
constexpr int kWhyChangedMeanwhile = 65020;

// One record: the description's text id and arguments; on failure the reason's text id.
using qarv::modules::writeOperLog;

// "OUI-serial" of the device with this id; "#id" when it is not stored.
std::string deviceKeyOf(DbConnection* conn, int id);
// The name of the device group with this id; "#id" when it is not stored.
std::string groupNameOf(DbConnection* conn, int id);

}  // namespace inventory
