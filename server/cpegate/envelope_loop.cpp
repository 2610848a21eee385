// The envelope loop: each envelope of the body cut out by the codec, its header read, its message
// dispatched.
#include "server/cpegate/envelope_loop.h"

#include <algorithm>

#include "platform/toolbelt/log.h"
#include "server/cpegate/cwmp_reply.h"
#include "server/cpegate/endpoint.h"
#include "server/cpegate/method_table.h"

namespace {

constexpr const char* kTag = "CWMPD";
constexpr int kEnvelopesPerRequestFloor = 16;
constexpr int kEnvelopesPerRequestCap = 64;

}  // namespace

bool readEnvelopes(PostRequest& post, const std::string& body, const std::string& undecodable) {
  // What the InformResponse allows, with slack for CPEs that ignore it; the cap bounds the work and
  // the reply of one request.
  const int limit = std::clamp(post.ep.settings().maxEnvelopes, kEnvelopesPerRequestFloor, kEnvelopesPerRequestCap);
  int envelopes = 0;
  size_t pos = 0;
  while (!post.challenged) {
    if (httpd_client_gone(post.conn)) return false;  // the CPE left: the rest is not worth the work
    pos = body.find_first_not_of(" \t\r\n", pos);
    if (pos == std::string::npos) break;
    if (++envelopes > limit) {
      qarv_log(4, 7, kTag, "request with more than %d envelopes: the rest is not read", limit);
      break;
    }
    post.env = body.c_str() + pos;
    post.remaining = body.size() - pos;
    // Envelopes follow one another, each from its XML declaration or its tag, found by the SOAP
    // namespace whatever its prefix. Text that is no envelope, or an envelope cut short or with a
    // DTD, is answered with one Fault and ends the reading: nothing behind it can be told apart.
    size_t rest = post.remaining;
    const bool markup = body[pos] == '<' || body.compare(pos, 3, "\xEF\xBB\xBF") == 0;
    const bool whole = markup && cwmp_find_envelope_end(post.env, &rest) != nullptr;
    post.readHeader();
    if (!whole) {
      post.fault(kFaultInvalidArguments, "Invalid arguments");
      break;
    }
    if (!undecodable.empty()) {
      post.refuseContent("encoding", undecodable);
      break;
    }
    if (!post.notUnderstood.empty()) {
      if (appendMustUnderstandFault(post.replies, post.version, post.cpeId, post.notUnderstood)) ++post.answered;
    } else if (const char* name = cwmp_get_rpc_method_name(post.env, &post.remaining)) {
      dispatchMessage(post, std::string(name));
    } else if (*cwmp_get_last_error()) {
      post.fault(kFaultInvalidArguments, "Invalid arguments");
    } else {
      answerSoapFault(post);
    }
    // Behind the envelope's closing tag, which the cut found whole.
    pos = body.find('>', body.size() - rest);
    if (pos == std::string::npos) break;
    ++pos;
  }
  return true;
}
