#include "server/modules/provision/id_list_request.h"

#include <memory>

#include "platform/wirelink/packet_reader.h"
#include "server/modules/common/change_mark.h"
#include "server/modules/common/request_packets.h"
#include "server/modules/provision/message_fields.h"

namespace provision {

namespace {

// Reads every packet: `readHead` takes the fields before the sequence, then the ids follow.
template <class ReadHead>
void readPackets(const Request& req, const qarv::packet::LogContext& log, const char* sequenceLabel,
                 const char* idLabel, const char* countRows, StopCheck stopCheck, IdListRequest& out,
                 ReadHead readHead) {
  using qarv::packet::MultiPacketRequest;
  // Its receive buffer is a whole packet: kept off the stack.
  auto packets = std::make_unique<MultiPacketRequest>(log, req.server, req.conn, req.packet, req.length);
  if (!packets->boundByRows(req, countRows)) return;
  MultiPacketRequest::Step step;
  while ((step = packets->next()) == MultiPacketRequest::Step::Packet) {
    qarv::packet::FieldReader& r = packets->reader();
    if (!r.readString("Login operator", out.login, kLoginSize) || !readHead(r)) return;
    while (r.nextSequence(sequenceLabel)) {
      int id = 0;
      if (!r.readInt(idLabel, id) || !packets->take()) return;
      if (stopCheck == StopCheck::BetweenIds && packets->stopped()) return;
      out.ids.push_back(id);
    }
  }
  if (step != MultiPacketRequest::Step::Done) return;
  out.complete = true;
  out.replyWanted = packets->replyWanted();
}

}  // namespace

IdListRequest readIdListRequest(const Request& req, const qarv::packet::LogContext& log, const char* sequenceLabel,
                                const char* countRows, StopCheck stopCheck) {
  IdListRequest out;
  readPackets(req, log, sequenceLabel, "id", countRows, stopCheck, out,
              [](qarv::packet::FieldReader&) { return true; });
  return out;
}

TaskDevicesRequest readTaskDevicesRequest(const Request& req, const qarv::packet::LogContext& log,
                                          const char* operCodeLabel) {
  TaskDevicesRequest out;
  readPackets(req, log, "Add Task Devices", "deviceid", "SELECT COUNT(*) FROM t_device", StopCheck::BetweenIds, out,
              [&](qarv::packet::FieldReader& r) {
                return r.readInt(operCodeLabel, out.operCode) && r.readInt("taskId", out.taskId) &&
                       qarv::modules::readChangeSeqAhead(r, out.seq);
              });
  return out;
}

}  // namespace provision
