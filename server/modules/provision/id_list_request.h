#pragma once
// The requests whose list of ids may span several packets: each packet carries "Login operator" (and,
// for a task's devices, the operation code and the task), then a SEQUENCE of INTEGER ids under the
// request's own sequence label.

#include <string>
#include <vector>

#include "platform/wirelink/frame_log.h"
#include "server/modules/provision/request.h"

namespace provision {

struct IdListRequest {
  bool complete = false;     // every packet came and read cleanly; otherwise give up without a reply
  bool replyWanted = false;  // the last packet asks for an answer
  std::string login;
  std::vector<int> ids;
};

// Some handlers give up at the stop flag between ids as well as between packets; the others only
// between packets.
enum class StopCheck { BetweenPackets, BetweenIds };

// `countRows` counts the rows the ids name: a request names no more ids than that (one packet's worth
// at least), else it is refused at once.
IdListRequest readIdListRequest(const Request& req, const qarv::packet::LogContext& log, const char* sequenceLabel,
                                const char* countRows, StopCheck stopCheck = StopCheck::BetweenIds);

// Devices added to a task: "Login operator", the operation code under `operCodeLabel`, "taskId", the
// optional "ModifySeq" (the counter the task's change returned), then the "Add Task Devices" SEQUENCE
// of "deviceid"s, no more than devices are stored; the stop flag is checked between ids.
struct TaskDevicesRequest : IdListRequest {
  int operCode = 0;
  int taskId = 0;
  int seq = -1;  // kNoChangeCheck when none came
};
TaskDevicesRequest readTaskDevicesRequest(const Request& req, const qarv::packet::LogContext& log,
                                          const char* operCodeLabel);

}  // namespace provision
