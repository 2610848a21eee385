#pragma once
// A library file sent back as a download reply in 4050-byte chunks.

#include <functional>
#include <string>

#include "platform/wirelink/packet_writer.h"
#include "server/modules/provision/request.h"

namespace provision {

// The message's fields between the packet number and the chunk, for a file of `size` bytes.
using DownloadFields = std::function<bool(qarv::packet::PacketWriter& packet, long long size)>;

// Sends the file at `path`; every packet carries INTEGER total, INTEGER number, `fields`, then the
// BIT STRING 'content'. With `expectedSize` >= 0 a file of another size is not sent (logged): its
// bytes are not the ones the row describes. An empty file goes as one packet with an empty chunk.
// A file that cannot be opened sends nothing. False when not every packet went out.
bool sendFile(const Request& req, const qarv::packet::LogContext& log, const std::string& path,
              long long expectedSize, const DownloadFields& fields);

}  // namespace provision
