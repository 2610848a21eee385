// The envelope loop: each envelope of the body cut out by the body's one reader, its header read,
// its message dispatched.
#include "server/cpegate/envelope_loop.h"

#include <algorithm>

#include "platform/toolbelt/log.h"
#include "server/cpegate/body_envelopes.h"
#include "server/cpegate/cwmp_reply.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/method_table.h"

namespace {

constexpr const char* kTag = "CWMPD";
constexpr int kEnvelopesPerRequestFloor = 16;
constexpr int kEnvelopesPerRequestCap = 64;

// An envelope answered with the MustUnderstand Fault is not read: an Inform begins no session, so
// nothing behind it is heard; an answer to the RPC sent last ends that RPC failed.
void notUnderstood(PostRequest& post) {
  size_t rem = post.remaining;
  const char* name = cwmp_get_rpc_method_name(post.env, &rem);
  const std::string message = name ? name : "";
  if (message == "Inform") {
    post.stopped = true;
  } else if (!name || (message.size() > 8 && message.compare(message.size() - 8, 8, "Response") == 0)) {
    failAwaitedAnswer(post, "header entry " + post.notUnderstood + " not understood");
  }
}

}  // namespace

bool readEnvelopes(PostRequest& post, const std::string& body, const std::string& undecodable) {
  // What the InformResponse allows, with slack for CPEs that ignore it; the cap bounds the work and
  // the reply of one request.
  const int limit = std::clamp(post.ep.settings().maxEnvelopes, kEnvelopesPerRequestFloor, kEnvelopesPerRequestCap);
  int envelopes = 0;
  BodyEnvelopes reader(body);
  while (!post.challenged && !post.stopped) {
    if (httpd_client_gone(post.conn)) return false;  // the CPE left: the rest is not worth the work
    if (!reader.next()) break;
    if (++envelopes > limit) {
      qarv_log(4, 7, kTag, "request with more than %d envelopes: the rest is not read", limit);
      break;
    }
    post.env = reader.start();
    post.remaining = reader.remaining();
    post.readHeader();
    // Text that is no envelope, or an envelope cut short or with a DTD, is answered with one Fault and
    // ends the reading: nothing behind it can be told apart.
    if (!reader.whole()) {
      failAwaitedAnswer(post, reader.why());
      post.fault(kFaultInvalidArguments, "Invalid arguments");
      break;
    }
    if (!undecodable.empty()) {
      failAwaitedAnswer(post, undecodable);
      post.refuseContent("encoding", undecodable);
      break;
    }
    if (!post.notUnderstood.empty()) {
      if (appendMustUnderstandFault(post.replies, post.version, post.cpeId, post.notUnderstood)) ++post.answered;
      notUnderstood(post);
    } else if (const char* name = cwmp_get_rpc_method_name(post.env, &post.remaining)) {
      dispatchMessage(post, std::string(name));
    } else if (*cwmp_get_last_error()) {
      failAwaitedAnswer(post, cwmp_get_last_error());
      post.fault(kFaultInvalidArguments, "Invalid arguments");
    } else {
      answerSoapFault(post);
    }
  }
  return true;
}
