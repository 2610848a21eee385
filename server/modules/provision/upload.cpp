#include "server/modules/provision/upload.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "server/modules/common/packet_file.h"
#include "server/modules/common/request_packets.h"

namespace provision {

UploadEnd receiveUpload(const Request& req, const qarv::packet::LogContext& log, StagedFile& file,
                        const UploadHooks& hooks) {
  using qarv::packet::MultiPacketRequest;
  auto packets = std::make_unique<MultiPacketRequest>(log, req.server, req.conn, req.packet, req.length);
  auto chunk = std::make_unique<qarv::packet::Chunk>();
  bool first = true;
  // A refused upload is answered at once: its connection ends with the answer, nothing more is read.
  auto refusedAtOnce = [&] {
    wirelink_conn_end(req.conn);
    return UploadEnd::Refused;
  };
  MultiPacketRequest::Step step;
  while ((step = packets->next()) == MultiPacketRequest::Step::Packet) {
    qarv::packet::FieldReader& reader = packets->reader();
    if (!hooks.readFields(reader, first)) return UploadEnd::Gone;
    if (first) {
      first = false;
      UploadStart s = hooks.start(file);
      if (s == UploadStart::Gone) return UploadEnd::Gone;
      if (s == UploadStart::Refused) return refusedAtOnce();
      // No more packets than the file it may bring takes; a chunk off by some bytes is told by its size.
      const long long most = std::max(hooks.mostBytes(), 0LL);
      const long long chunks = std::max((most - 1) / qarv::packet::kFileChunk + 1, 1LL);
      if (!packets->bound(req, static_cast<int>(std::min<long long>(chunks, INT32_MAX)), INT64_MAX))
        return UploadEnd::Gone;
    }
    if (!reader.readChunk("content", *chunk)) return UploadEnd::Gone;
    if (!file.write(chunk->data, static_cast<size_t>(chunk->size))) {
      hooks.writeFailed();
      file.discard();
      return refusedAtOnce();
    }
    if (packets->stopped()) return UploadEnd::Gone;
  }
  if (step != MultiPacketRequest::Step::Done) return UploadEnd::Gone;
  return UploadEnd::Complete;
}

}  // namespace provision
