// The envelope loop: the body's envelope cut out by the body's one reader, its header read, its
// message dispatched.
#include "server/cpegate/envelope_loop.h"

#include <algorithm>

#include "server/cpegate/body_envelopes.h"
#include "server/cpegate/connection_session.h"
#include "server/cpegate/content_refusal.h"
#include "server/cpegate/cwmp_reply.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/method_table.h"
#include "server/cpegate/session_table.h"

namespace {

// An envelope answered with the MustUnderstand Fault is not read: an Inform begins no session; an
// answer to the RPC sent last ends that RPC failed.
void notUnderstood(PostRequest& post) {
  size_t rem = post.remaining;
  const char* name = cwmp_get_rpc_method_name(post.env, &rem);
  if (!name || isAnswerName(name)) failAwaitedAnswer(post, "header entry " + post.notUnderstood + " not understood");
}

// A message that cannot be read, or is not to be: the RPC awaited ends failed with why (unless the
// message is a request of the CPE's own); a CPE's request is answered with Fault 8003, while an answer to an RPC (TR-069 gives the ACS no Fault for it) is
// passed over and the session goes on. Logged as a refusal of its content is.
void refuseMessage(PostRequest& post, const char* kind, const std::string& why) {
  // The message's name, from its start when it cannot be read whole.
  size_t rem = post.remaining;
  const char* name = cwmp_get_rpc_method_name(post.env, &rem);
  if (!name) name = cwmp_peek_message(post.env, std::min(post.remaining, BodyPeek::kPeekBytes), nullptr);
  // A request of the CPE's own is none of the answer awaited, which keeps waiting.
  if (!name || !isCpeMethod(name)) failAwaitedAnswer(post, why);
  // Without a name (a CPE's Fault, or text that tells none) only a session tells: in one, it is the
  // answer awaited; outside any, nothing was asked.
  const bool request = name ? !isAnswerName(name) : sessionOf(post.conn) == nullptr;
  logContentRefused(kind, post.currentDevice(), peerOf(post.conn), why, request);
  if (request) post.fault(kFaultInvalidArguments, "Invalid arguments");
}

}  // namespace

bool readEnvelopes(PostRequest& post, const std::string& body, const std::string& undecodable) {
  if (httpd_client_gone(post.conn)) return false;  // the CPE left: the body is not worth the work
  // A large body's parse costs several times its size: it takes its part of the request memory first,
  // or the CPE comes back later.
  if (body.size() >= kParseReservedFrom &&
      !httpd_reserve_work_memory(post.conn, kParseBytesPerBodyByte * static_cast<uint64_t>(body.size()))) {
    post.later = true;
    return true;
  }
  BodyEnvelopes reader(body);
  if (!reader.next()) return true;
  post.env = reader.start();
  post.remaining = reader.remaining();
  post.readHeader();
  // A body is one XML document, one SOAP envelope (TR-069 takes one a message): text that is no
  // envelope, one cut short, beyond the bounds or with a DTD, and a second envelope behind the first,
  // are refused whole, so that nothing in them is taken in part.
  if (!reader.whole()) {
    refuseMessage(post, "unreadable", reader.why());
  } else if (reader.more()) {
    refuseMessage(post, "documents", "the body holds more than one XML document");
  } else if (!undecodable.empty()) {
    refuseMessage(post, "encoding", undecodable);
  } else if (!post.notUnderstood.empty()) {
    if (appendMustUnderstandFault(post.replies, post.version, post.idCarried(), post.notUnderstood)) ++post.answered;
    notUnderstood(post);
  } else if (const char* name = cwmp_get_rpc_method_name(post.env, &post.remaining)) {
    dispatchMessage(post, std::string(name));
  } else if (*cwmp_get_last_error()) {
    refuseMessage(post, "unreadable", cwmp_get_last_error());
  } else {
    dispatchFault(post);
  }
  return true;
}
