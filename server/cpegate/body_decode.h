#pragma once
// A CPE's body decoded into UTF-8 by the encoding it declares (byte-order mark, Content-Type charset,
// XML declaration; UTF-8 when none), since the envelopes are read in UTF-8 whatever the CPE sent.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/http/httpd.h"

// The body in UTF-8: `raw` itself when it is so already, else `text`. `why` tells what in it is not of
// its declared encoding (then the text holds replacement characters there: the body is still read to
// name its CPE, but nothing of it is used).
const std::string& decodeBody(hrequest_t* req, const std::string& raw, std::string& text, std::string& why);
// The first `bytes` of a body with Content-Type `contentType` (may be null) in UTF-8, decoded as the
// whole is (a character cut at the end becomes a replacement character).
std::string decodeBodyStart(const char* contentType, std::string_view raw, size_t bytes);
