// A request's body on its way to its handler, and the handler's run.
#include "platform/http/server.h"

#include <cerrno>
#include <string>

#include "platform/http/handler_pool.h"
#include "platform/http/server_parts.h"
#include "platform/toolbelt/log.h"
#include "platform/toolbelt/steadyclock.h"

namespace qarv::http {
namespace {

void runHandler(const std::shared_ptr<Exchange>& ex) {
  bool left;
  {
    std::lock_guard lk(ex->m);
    left = ex->conn->gone || (ex->terminated && ex->inQueue.empty() && !ex->inFailed);
  }
  // A client that left while its request waited for a thread is not served; one whose body broke off is,
  // with what came of it.
  if (!left) {
    tlServing = ex.get();
    try {
      ex->service(ex->conn, &ex->req);
    } catch (...) {
      qarv_log(3, 7, kTag, "handler of \"%s\" failed with an exception", ex->req.path.c_str());
    }
    tlServing = nullptr;
  }
  {
    std::lock_guard lk(ex->m);
    ex->inQueue.clear();  // what the handler left unread is freed with its memory's account
  }
  ex->server->releaseBody(*ex);
  std::unique_lock lk(ex->m);
  ex->handlerDone = true;
  ex->inAbandoned = true;
  if (!ex->committed) {
    ex->committed = true;
    if (ex->body == BodyKind::Undecided) ex->body = BodyKind::Buffer;
  }
  ex->wake(lk);
}

}  // namespace

void Server::startHandler(const std::shared_ptr<Exchange>& ex) {
  ex->submitted = true;
  HandlerPool::instance().submit([ex] { runHandler(ex); }, ex->conn->admitted.load(), ex->conn->share);
}

MHD_Result Server::receive(MHD_Connection* /*c*/, Exchange& ex, const char* data, size_t* size) {
  size_t n = *size;
  const HandlerPool::WakeAfter wakes;  // a handler started here is woken once ex.m is free
  std::unique_lock lk(ex.m);
  if (!ex.service || ex.inAbandoned) {  // answered before the body: drop it
    *size = 0;
    return MHD_YES;
  }
  if (ex.terminated) return MHD_NO;
  // A gated path's body takes its memory as it comes: what its buffers grow by.
  if (ex.whole && !(ex.maxBody && ex.received + n > ex.maxBody)) {
    const uint64_t grows = ex.inQueue.capacityAfter(n) - ex.inQueue.capacity();
    lk.unlock();
    const bool taken = grows == 0 || reserveBody(ex, grows);
    lk.lock();
    if (!taken) {
      // What came of it is dropped, and so is the rest as it comes (within the body's deadline): the
      // answer goes once it has come.
      ex.service = nullptr;
      ex.bodyRefused = true;
      ex.inQueue.clear();
      *size = 0;
      lk.unlock();
      releaseBody(ex);
      return MHD_YES;
    }
  }
  if (!ex.whole && ex.inQueue.size() >= kQueueLimit) {
    // The handler has not taken what came: MHD offers these bytes again once it has.
    if (!ex.submitted) startHandler(ex.shared_from_this());
    ex.suspendLocked();
    return MHD_YES;
  }
  *size = 0;
  ex.received += n;
  ex.conn->bodyBytes += n;
  if (ex.maxBody && ex.received > ex.maxBody) {
    ex.inFailed = true;
    if (ex.whole) ex.refusedSize = -1;
    if (!ex.submitted) startHandler(ex.shared_from_this());  // it learns of the failure
    ex.wake(lk);
    return MHD_NO;
  }
  ex.inQueue.push(data, n);
  if (ex.look && ex.inQueue.size() >= ex.look) lookAgain(ex, lk);
  ex.wake(lk);
  return MHD_YES;
}

// The gate decides again on the body's first bytes: its bound, and whether it proved.
void Server::lookAgain(Exchange& ex, std::unique_lock<std::mutex>& lk) {
  ex.look = 0;
  ex.looking = true;
  httpd_head_verdict_t verdict{};
  verdict.max_body = ex.maxBody;
  verdict.proven = static_cast<int>(ex.proof);
  lk.unlock();
  ex.gate(ex.conn, &ex.req, &verdict);
  if (const Proof proof = proofOf(verdict.proven); proof > ex.proof) {
    std::lock_guard bl(bodyMu_);
    memory_.proved(ex.reserved, ex.proof, proof);
    ex.proof = proof;
  }
  lk.lock();
  ex.looking = false;
  if (verdict.max_body) ex.maxBody = verdict.max_body;
  const bool above = ex.maxBody && (ex.received > ex.maxBody ||
                                    (ex.contentLength > 0 && static_cast<uint64_t>(ex.contentLength) > ex.maxBody));
  if (!above) return;
  std::string line = "a request from " + ex.conn->address + " with a body of " +
                     (ex.contentLength < 0 ? std::string("unknown length") : std::to_string(ex.contentLength) + " bytes") +
                     ", above the bound of " + std::to_string(ex.maxBody) +
                     " its first bytes gave it: not read, its handler told";
  noteRefusal(Refusal::BodyTooLarge, line.c_str());
  // What came is dropped and the rest passes unread; the handler answers at once.
  ex.refusedSize = ex.contentLength;
  ex.inFailed = true;
  ex.inAbandoned = true;
  ex.inQueue.clear();
  lk.unlock();
  releaseBody(ex);
  lk.lock();
  if (!ex.submitted) startHandler(ex.shared_from_this());
}

}  // namespace qarv::http
