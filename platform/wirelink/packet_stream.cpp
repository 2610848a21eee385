#include "platform/wirelink/packet_stream.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <chrono>

#include "platform/wirelink/tcp.h"
#include "platform/toolbelt/steadyclock.h"

namespace wirelink {

namespace {
constexpr size_t kReadAhead = 64 * 1024;
}

PacketStream::PacketStream(int fd) : fd_(fd), buf_(kReadAhead) {}

int PacketStream::peekLength() const {
  if (end_ - start_ < WIRELINK_HEADER_SIZE) return 0;
  return (buf_[start_ + 6] << 8) | buf_[start_ + 7];
}

int PacketStream::next(const unsigned char** packet, int* length, int64_t deadlineMs, int* err, int maxLength) {
  *err = 0;
  if (broken_) return WIRELINK_E_FRAME;
  for (;;) {
    size_t avail = end_ - start_;
    size_t need = WIRELINK_HEADER_SIZE;
    if (avail >= WIRELINK_HEADER_SIZE) {
      int len = peekLength();
      if (len < WIRELINK_HEADER_SIZE || len > WIRELINK_MAX_PACKET) {
        broken_ = true;
        return WIRELINK_E_FRAME;
      }
      if (len > maxLength) {
        broken_ = true;
        return WIRELINK_E_TOO_BIG;
      }
      if (avail >= static_cast<size_t>(len)) {
        *packet = buf_.data() + start_;
        *length = len;
        start_ += len;
        if (start_ == end_) start_ = end_ = 0;
        return WIRELINK_OK;
      }
      need = static_cast<size_t>(len);
    }
    // Make room for the rest of this packet at the buffer's end.
    if (start_ > 0 && (buf_.size() - start_ < need || end_ == buf_.size())) {
      memmove(buf_.data(), buf_.data() + start_, avail);
      start_ = 0;
      end_ = avail;
    }
    ssize_t n = recv(fd_, buf_.data() + end_, buf_.size() - end_, MSG_DONTWAIT);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return WIRELINK_E_CLOSED;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *err = errno;
      return WIRELINK_E_RECV;
    }
    int wait = -1;
    if (deadlineMs >= 0) {
      int64_t left = deadlineMs - toolbelt::steadyMs();
      if (left <= 0) return WIRELINK_E_TIMEOUT;
      wait = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
    }
    struct pollfd pfd = {fd_, POLLIN, 0};
    int r = poll(&pfd, 1, wait);
    if (r == 0) return WIRELINK_E_TIMEOUT;
    if (r < 0 && errno != EINTR) {
      *err = errno;
      return WIRELINK_E_RECV;
    }
  }
}

int sendAll(int fd, const void* data, int len, int* err, int64_t deadlineMs) {
  *err = 0;
  if (len < 0 || (len > 0 && !data)) return WIRELINK_E_PARAM;
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    if (deadlineMs >= 0) {
      // Waits for room only as long as the deadline leaves, whatever the socket's send time-out.
      const int64_t left = deadlineMs - toolbelt::steadyMs();
      pollfd pfd = {fd, POLLOUT, 0};
      const int r = left > 0 ? poll(&pfd, 1, static_cast<int>(left)) : 0;
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        *err = ETIMEDOUT;
        return WIRELINK_E_TIMEOUT;
      }
    }
    ssize_t n = send(fd, p, static_cast<size_t>(len), MSG_NOSIGNAL | (deadlineMs >= 0 ? MSG_DONTWAIT : 0));
    if (n > 0) {
      p += n;
      len -= static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && deadlineMs >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    *err = n < 0 ? errno : 0;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WIRELINK_E_TIMEOUT;
    return WIRELINK_E_SEND;
  }
  return WIRELINK_OK;
}

}  // namespace wirelink
