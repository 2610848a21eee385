#pragma once
// Receiving a file upload over several packets (kind 4): every packet carries INTEGER total,
// INTEGER number, the message's own fields and one BIT STRING chunk. The chunks go to a staged
// file; the caller decides at the end whether it replaces the live file.

#include <functional>

#include "platform/wirelink/packet_reader.h"
#include "server/modules/provision/request.h"
#include "server/modules/provision/staged_file.h"

namespace provision {

enum class UploadStart {
  Open,     // the staged file is open: store the chunks
  Refused,  // not stored (the hook wrote its record): answered as failed at once, its connection ended
  Gone,     // give up now without an answer (already logged)
};

enum class UploadEnd {
  Complete,  // every packet arrived in order and every chunk was written to the staged file
  Refused,   // not stored: answer failure now; the connection ends with the answer, the rest unread
  Gone,      // given up without an answer: a field or packet that did not come, or the server stopping
};

struct UploadHooks {
  // Reads the message's fields between the packet number and the chunk; false gives up (logged).
  std::function<bool(qarv::packet::FieldReader& reader, bool first)> readFields;
  // At the first packet, after its fields: opens `file` or refuses the upload.
  std::function<UploadStart(StagedFile& file)> start;
  // A chunk could not be written whole; the upload is refused.
  std::function<void()> writeFailed;
  // The most bytes the upload may bring, asked once `start` has opened the file. An upload that
  // announces more packets than that takes in 4050-byte chunks is refused at once (answered, its
  // connection ended).
  std::function<long long()> mostBytes;
};

// A refused upload ends its connection, so its further packets never reach the dispatch as requests
// of their own. Packets out of order (also a first packet that is not packet 1) end the upload.
UploadEnd receiveUpload(const Request& req, const qarv::packet::LogContext& log, StagedFile& file,
                        const UploadHooks& hooks);

}  // namespace provision
