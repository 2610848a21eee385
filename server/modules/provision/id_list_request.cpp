#include "server/modules/provision/id_list_request.h"

#include <memory>

#include "platform/wirelink/packet_reader.h"
#include "server/modules/common/request_packets.h"

namespace provision {

namespace {
constexpr int kLoginSize = 101;
}  // namespace

IdListRequest readIdListRequest(const Request& req, const qarv::packet::LogContext& log, const char* sequenceLabel,
                                StopCheck stopCheck) {
  using qarv::packet::MultiPacketRequest;
  IdListRequest out;
  // Its receive buffer is a whole packet: kept off the stack.
  auto packets = std::make_unique<MultiPacketRequest>(log, req.server, req.conn, req.packet, req.length);
  MultiPacketRequest::Step step;
  while ((step = packets->next()) == MultiPacketRequest::Step::Packet) {
    qarv::packet::FieldReader& r = packets->reader();
    if (!r.readString("Login operator", out.login, kLoginSize)) return out;
    while (r.nextSequence(sequenceLabel)) {
      int id = 0;
      if (!r.readInt("id", id)) return out;
      if (stopCheck == StopCheck::BetweenIds && packets->stopped()) return out;
      out.ids.push_back(id);
    }
  }
  if (step != MultiPacketRequest::Step::Done) return out;
  out.complete = true;
  out.replyWanted = packets->replyWanted();
  return out;
}

}  // namespace provision
