#pragma once
// The delete-style requests that may span several packets: each packet carries "Login operator" and a
// SEQUENCE of INTEGER "id"s under the request's own sequence label.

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

IdListRequest readIdListRequest(const Request& req, const qarv::packet::LogContext& log, const char* sequenceLabel,
                                StopCheck stopCheck = StopCheck::BetweenIds);

}  // namespace provision
