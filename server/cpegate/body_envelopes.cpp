// The envelopes of a body, cut out one after another by the codec.
#include "server/cpegate/body_envelopes.h"

#include <string_view>

#include "platform/soapcodec/soapcodec.h"

namespace {

constexpr std::string_view kBlanks(" \t\r\n\0", 5);

}  // namespace

bool BodyEnvelopes::next() {
  if (end_ == std::string::npos) return false;
  pos_ = body_.find_first_not_of(kBlanks, end_);
  if (pos_ == std::string::npos) {
    pos_ = body_.size();
    return false;
  }
  // Envelopes follow one another, each from its XML declaration or its tag, found by the SOAP
  // namespace whatever its prefix; behind its closing tag the next may begin.
  size_t rest = remaining();
  const bool markup = body_[pos_] == '<' || body_.compare(pos_, 3, "\xEF\xBB\xBF") == 0;
  end_ = std::string::npos;
  if (!markup) {
    why_ = "no envelope";
  } else if (!cwmp_find_envelope_end(start(), &rest)) {
    why_ = cwmp_get_last_error();
  } else {
    end_ = body_.find('>', body_.size() - rest);
    if (end_ != std::string::npos) ++end_;
  }
  return true;
}

bool isBlank(const std::string& body) { return body.find_first_not_of(kBlanks) == std::string::npos; }

std::string firstMessageOf(const std::string& body) {
  BodyEnvelopes envelopes(body);
  if (!envelopes.next() || !envelopes.whole()) return {};
  size_t remaining = envelopes.remaining();
  const char* name = cwmp_get_rpc_method_name(envelopes.start(), &remaining);
  return name ? name : "";
}
