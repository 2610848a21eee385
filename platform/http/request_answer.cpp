// A handler's answer handed to the connection.
#include "platform/http/server.h"

#include <cerrno>
#include <string>

#include "platform/http/handler_pool.h"
#include "platform/http/server_parts.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/steadyclock.h"

namespace qarv::http {
namespace {

bool headerSaysClose(const std::string& value) {
  std::string v;
  for (char ch : value) v += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  return v.find("close") != std::string::npos;
}

ssize_t readBody(void* cls, uint64_t, char* buf, size_t max) {
  Exchange& ex = **static_cast<std::shared_ptr<Exchange>*>(cls);
  std::unique_lock lk(ex.m);
  if (!ex.outQueue.empty()) {
    size_t n = ex.outQueue.pop(buf, max);
    ex.wake(lk);
    return static_cast<ssize_t>(n);
  }
  if (ex.terminated) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (ex.handlerDone) return MHD_CONTENT_READER_END_OF_STREAM;
  // Nothing to send yet: the connection rests until the handler writes or ends.
  ex.suspendLocked();
  return 0;
}

void freeBody(void* cls) { delete static_cast<std::shared_ptr<Exchange>*>(cls); }

}  // namespace

MHD_Result Server::answer(MHD_Connection* c, const std::shared_ptr<Exchange>& exp) {
  Exchange& ex = *exp;
  const HandlerPool::WakeAfter wakes;  // a handler started here is woken once ex.m is free
  std::unique_lock lk(ex.m);
  if (ex.bodyRefused)
    return queueText(c, MHD_HTTP_SERVICE_UNAVAILABLE, "Too many request bodies on their way, try again later", true);
  if (!ex.service) return MHD_YES;
  if (!ex.inEnded) {
    ex.inEnded = true;
    ex.conn->phase = static_cast<int>(Phase::Work);
    ex.conn->deadlineMs = 0;
    if (active_.admissionSeconds == 0) admitConnection(ex.conn);  // a whole request proves it
    if (!ex.submitted) startHandler(exp);
    ex.wake(lk);
  }
  if (!ex.committed && !ex.terminated) {
    ex.suspendLocked();  // called again once the handler has answered
    return MHD_YES;
  }
  if (!ex.committed || ex.status == 0) return MHD_NO;  // no answer: the connection is closed

  MHD_Response* r = nullptr;
  switch (ex.body) {
    case BodyKind::File:
      r = MHD_create_response_from_fd_at_offset64(ex.fileLength, ex.fileFd, ex.fileOffset);
      if (r) ex.fileFd = -1;  // the response owns it now
      break;
    case BodyKind::Stream: {
      uint64_t size = MHD_SIZE_UNKNOWN;
      for (const Header& h : ex.headers) {
        if (iequals(h.first, "Content-Length")) {
          char* end = nullptr;
          unsigned long long v = strtoull(h.second.c_str(), &end, 10);
          if (end && *end == '\0' && !h.second.empty()) size = v;
        }
      }
      r = MHD_create_response_from_callback(size, 32 * 1024, &readBody, new std::shared_ptr<Exchange>(exp),
                                            &freeBody);
      break;
    }
    default: {
      const std::string whole = ex.outQueue.takeAll();
      r = MHD_create_response_from_buffer(whole.size(), const_cast<char*>(whole.data()), MHD_RESPMEM_MUST_COPY);
      break;
    }
  }
  if (!r) return MHD_NO;
  // A connection holding no place is closed after each answer until it proves.
  bool close = ex.transferMode == HTTP_TRANSFER_CONNECTION_CLOSE || ex.conn->beyondShare.load();
  for (const Header& h : ex.headers) {
    if (iequals(h.first, "Content-Length") || iequals(h.first, "Transfer-Encoding") || iequals(h.first, "Date"))
      continue;
    if (iequals(h.first, "Connection")) {
      close = close || headerSaysClose(h.second);
      continue;
    }
    MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
  }
  if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  unsigned status = static_cast<unsigned>(ex.status);
  lk.unlock();
  MHD_Result q = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return q;
}

}  // namespace qarv::http
