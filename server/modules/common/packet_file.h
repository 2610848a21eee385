#pragma once
// Files sent in chunks: P = (size - 1) / chunk + 1 packets of up to `chunk` data bytes, the last one
// holding the rest. Template contents and software images travel in 4050-byte chunks (both ways), the
// pushed backup file in 3850-byte chunks.

#include <cstdio>
#include <functional>

#include "platform/wirelink/frame_log.h"
#include "server/modules/common/packet_list.h"
#include "platform/wirelink/packet_writer.h"

namespace qarv::packet {

constexpr int kFileChunk = 4050;
constexpr int kPushChunk = 3850;

// The size of an open file, leaving it at its start; -1 when it cannot be taken.
long long fileSize(std::FILE* file);

// What a read of 0 bytes does before the last packet: downloads end there (an empty file sends nothing);
// the backup push sends the packet anyway (an empty file is one packet with an empty chunk).
enum class EmptyRead { EndsTransfer, IsSent };

// Reads `file` from its current position in chunks and calls `emit(total, number, data, size)` for each
// packet in order; false when `emit` fails (nothing further is read).
using ChunkEmitter = std::function<bool(int total, int number, const unsigned char* data, int size)>;
bool forEachFileChunk(std::FILE* file, long long size, int chunk, EmptyRead mode, const ChunkEmitter& emit);

// The module's file download reply to `request`: every packet (kind 2, the request's module, group and
// command) carries INTEGER total, INTEGER number, the message's own fields (`fields`), then the BIT STRING
// chunk under `dataField`. A failure to write total or number logs "<Command> asn_build_sequence failed".
// False when the file is larger than an INTEGER can announce, or a packet cannot be written or sent.
bool sendFileDownload(const LogContext& log, const PacketSink& sink, const unsigned char* request, std::FILE* file,
                      long long size, const std::function<bool(PacketWriter&)>& fields,
                      const char* dataField = "content");

}  // namespace qarv::packet
