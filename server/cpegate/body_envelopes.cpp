// The envelopes of a body, cut out one after another by the codec.
#include "server/cpegate/body_envelopes.h"

#include <string_view>

#include "platform/soapcodec/soapcodec.h"
#include "platform/toolbelt/utf8text.h"
#include "server/cpegate/body_decode.h"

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

bool BodyEnvelopes::more() const {
  return end_ != std::string::npos && body_.find_first_not_of(kBlanks, end_) != std::string::npos;
}

bool isBlank(const std::string& body) { return body.find_first_not_of(kBlanks) == std::string::npos; }

BodyPeek peekBody(std::string_view body, const char* contentType) {
  BodyPeek peek;
  const std::string text = decodeBodyStart(contentType, body, BodyPeek::kPeekBytes);
  const size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string::npos) return peek;
  inform_struct* inform = inform_struct_new(0, 0);
  if (!inform) return peek;
  if (const char* name = cwmp_peek_message(text.data() + start, text.size() - start, inform)) peek.method = name;
  const std::string oui = cwmp_string(inform->DeviceId.OUI), serial = cwmp_string(inform->DeviceId.SerialNumber);
  inform_struct_free(inform);
  const auto fits = [](const std::string& s) { return !s.empty() && toolbelt::utf8Chars(s) <= BodyPeek::kIdentityChars; };
  if (peek.method == "Inform" && fits(oui) && fits(serial)) peek.deviceKey = oui + "-" + serial;
  return peek;
}
