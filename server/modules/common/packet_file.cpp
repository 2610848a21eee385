#include "server/modules/common/packet_file.h"

#include <climits>
#include <memory>

namespace qarv::packet {

long long fileSize(std::FILE* file) {
  if (!file || std::fseek(file, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

bool forEachFileChunk(std::FILE* file, long long size, int chunk, EmptyRead mode, const ChunkEmitter& emit) {
  if (!file || size < 0 || chunk <= 0 || chunk > kMaxPacket) return false;
  int total = packetCount(size, chunk);
  unsigned char data[kMaxPacket];
  for (int number = 1; number <= total; ++number) {
    size_t n = std::fread(data, 1, static_cast<size_t>(chunk), file);
    if (n == 0 && mode == EmptyRead::EndsTransfer) break;
    if (!emit(total, number, data, static_cast<int>(n))) return false;
  }
  return true;
}

bool sendFileDownload(const LogContext& log, const PacketSink& sink, const unsigned char* request, std::FILE* file,
                      long long size, const std::function<bool(PacketWriter&)>& fields, const char* dataField) {
  // The size travels as a 4-byte INTEGER; a larger file cannot be announced truthfully.
  if (size < 0 || size > INT_MAX) return false;
  auto w = std::make_unique<PacketWriter>(log);
  w->setReplyHeaderFor(request);
  return forEachFileChunk(file, size, kFileChunk, EmptyRead::EndsTransfer,
                          [&](int total, int number, const unsigned char* data, int n) {
                            w->clearBody();
                            if (!w->addInt(nullptr, total, "asn_build_sequence") ||
                                !w->addInt(nullptr, number, "asn_build_sequence"))
                              return false;
                            if (fields && !fields(*w)) return false;
                            if (!w->addBitString(dataField, data, n)) return false;
                            return sink(w->finish(), w->length());
                          });
}

}  // namespace qarv::packet
