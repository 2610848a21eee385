#include "server/modules/provision/upload.h"

#include <memory>

#include "server/modules/common/request_packets.h"

namespace provision {

UploadEnd receiveUpload(const Request& req, const qarv::packet::LogContext& log, StagedFile& file,
                        const UploadHooks& hooks) {
  using qarv::packet::MultiPacketRequest;
  auto packets = std::make_unique<MultiPacketRequest>(log, req.server, req.conn, req.packet, req.length);
  auto chunk = std::make_unique<qarv::packet::Chunk>();
  bool first = true;
  bool refused = false;
  MultiPacketRequest::Step step;
  while ((step = packets->next()) == MultiPacketRequest::Step::Packet) {
    qarv::packet::FieldReader& reader = packets->reader();
    if (!hooks.readFields(reader, first)) return UploadEnd::Gone;
    if (first) {
      first = false;
      UploadStart s = hooks.start(file);
      if (s == UploadStart::Gone) return UploadEnd::Gone;
      refused = s == UploadStart::Refused;
    }
    if (!reader.readChunk("content", *chunk)) return UploadEnd::Gone;
    if (!refused && !file.write(chunk->data, static_cast<size_t>(chunk->size))) {
      hooks.writeFailed();
      file.discard();
      refused = true;
    }
    if (packets->stopped()) return UploadEnd::Gone;
  }
  if (step != MultiPacketRequest::Step::Done) return UploadEnd::Gone;
  return refused ? UploadEnd::Refused : UploadEnd::Complete;
}

}  // namespace provision
