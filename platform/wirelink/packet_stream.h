#pragma once
// Reading whole packets from a socket through one read-ahead buffer, so that a run of small packets
// costs one system call, not two per packet. Internal to the transport.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/toolbelt/steadyclock.h"

namespace wirelink {

class PacketStream {
 public:
  explicit PacketStream(int fd);
  // Waits until a whole packet is buffered or `deadlineMs` (toolbelt::steadyMs() scale; < 0: no limit) passes.
  // On success points `*packet` at it (valid until the next call) and returns 0; else a WIRELINK_E_*
  // code and the system error in `*err`. A framing error leaves the stream broken for good.
  // A packet longer than `maxLength` fails with WIRELINK_E_TOO_BIG and breaks the stream too.
  int next(const unsigned char** packet, int* length, int64_t deadlineMs, int* err,
           int maxLength = 4096);
  // The next packet's length when its header is already buffered, else 0.
  int peekLength() const;
  bool broken() const { return broken_; }
  void markBroken() { broken_ = true; }

 private:
  int fd_;
  std::vector<unsigned char> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool broken_ = false;
};

// Sends every byte; 0 or a WIRELINK_E_* code with the system error in `*err`. With a `deadlineMs`
// (toolbelt::steadyMs() scale) the whole send ends by then (WIRELINK_E_TIMEOUT), whatever the socket's send time-out.
int sendAll(int fd, const void* data, int len, int* err, int64_t deadlineMs = -1);

}  // namespace wirelink
