// The body into UTF-8 by its declared encoding.
#include "server/cpegate/body_decode.h"

#include "platform/soapcodec/soapcodec.h"

namespace {

// `raw` in UTF-8 into `text`; false (with `why`) when some of it is not of its declared encoding.
bool decodeInto(const char* type, std::string_view raw, std::string& text, std::string& why) {
  size_t size = 0;
  cwmp_body_to_utf8(type, raw.data(), raw.size(), CWMP_DECODE_REPLACE, nullptr, 0, &size);
  text.assign(size + 1, '\0');
  const bool ok = cwmp_body_to_utf8(type, raw.data(), raw.size(), CWMP_DECODE_REPLACE, text.data(), text.size(), &size);
  if (!ok) why = cwmp_get_last_error();
  text.resize(size);
  return ok;
}

}  // namespace

std::string decodeBodyStart(const char* contentType, std::string_view raw, size_t bytes) {
  std::string text, why;
  decodeInto(contentType, raw.substr(0, bytes), text, why);
  return text;
}

const std::string& decodeBody(hrequest_t* req, const std::string& raw, std::string& text, std::string& why) {
  const char* type = hrequest_get_header(req, "Content-Type");
  size_t size = 0;
  // A body of valid UTF-8 (US-ASCII is UTF-8) is the text itself; any other encoding is decoded, whatever
  // its length (UTF-16 may take as many bytes as its UTF-8).
  const char* encoding = cwmp_body_to_utf8(type, raw.data(), raw.size(), CWMP_DECODE_REPLACE, nullptr, 0, &size);
  if (encoding && (std::string_view(encoding) == "UTF-8" || std::string_view(encoding) == "US-ASCII")) return raw;
  decodeInto(type, raw, text, why);
  return text;
}
