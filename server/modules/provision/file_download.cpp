#include "server/modules/provision/file_download.h"

#include <cstdio>
#include <memory>

#include "server/modules/common/packet_file.h"
#include "server/modules/common/packet_list.h"

namespace provision {

bool sendFile(const Request& req, const qarv::packet::LogContext& log, const std::string& path,
              long long expectedSize, const DownloadFields& fields) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  const long long size = qarv::packet::fileSize(file.get());
  if (size < 0) return false;
  if (expectedSize >= 0 && size != expectedSize) {
    log.note("file %s holds %lld bytes, not %lld.", path.c_str(), size, expectedSize);
    return false;
  }
  auto withSize = [&](qarv::packet::PacketWriter& w) { return !fields || fields(w, size); };
  if (size == 0) {
    // Nothing to read, yet the requester waits for the one packet that says so.
    auto w = std::make_unique<qarv::packet::PacketWriter>(log);
    w->setReplyHeaderFor(req.packet);
    if (!w->addInt(nullptr, 1, "asn_build_sequence") || !w->addInt(nullptr, 1, "asn_build_sequence") ||
        !withSize(*w) || !w->addBitString("content", "", 0))
      return false;
    return w->sendTo(req.conn) == 0;
  }
  return qarv::packet::sendFileDownload(log, qarv::packet::sinkOf(req.conn), req.packet, file.get(), size, withSize);
}

}  // namespace provision
