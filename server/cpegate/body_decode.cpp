// The body into UTF-8 by its declared encoding.
#include "server/cpegate/body_decode.h"

#include "platform/soapcodec/soapcodec.h"

const std::string& decodeBody(hrequest_t* req, const std::string& raw, std::string& text, std::string& why) {
  const char* type = hrequest_get_header(req, "Content-Type");
  size_t size = 0;
  // A body that decodes without changing its length is unchanged.
  if (cwmp_body_to_utf8(type, raw.data(), raw.size(), CWMP_DECODE_REPLACE, nullptr, 0, &size) && size == raw.size())
    return raw;
  text.assign(size + 1, '\0');
  if (!cwmp_body_to_utf8(type, raw.data(), raw.size(), CWMP_DECODE_REPLACE, text.data(), text.size(), &size))
    why = cwmp_get_last_error();
  text.resize(size);
  return text;
}
