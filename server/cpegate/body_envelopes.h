#pragma once
// The envelopes of a CPE's body one after another, cut out by the codec: the one reader of the
// request gate and of the envelope loop, so that both find the same envelopes whatever their prefix
// or none. Whitespace and NUL bytes before, between and after envelopes are nothing (a CPE that sends
// a C string counts its NUL in Content-Length); any other text where an envelope should begin is one
// that cannot be read.
#include <cstddef>
#include <string>
#include <string_view>

class BodyEnvelopes {
 public:
  explicit BodyEnvelopes(const std::string& body) : body_(body) {}
  // Moves to the next envelope; false when nothing but blanks is left, or the last one was not whole.
  bool next();
  // The current envelope: from its start to the end of the body, as the codec's parse operations take it.
  const char* start() const { return body_.c_str() + pos_; }
  size_t remaining() const { return body_.size() - pos_; }
  // True when the current envelope is whole: markup (its tag, XML declaration or byte-order mark
  // first) with a closing tag, within the codec's limits. The next one is read behind it.
  bool whole() const { return end_ != std::string::npos; }
  // Why the current envelope is not whole.
  const std::string& why() const { return why_; }
  // True when more than blanks follows the current whole envelope: the body is not one XML document.
  bool more() const;

 private:
  const std::string& body_;
  size_t pos_ = 0;
  size_t end_ = 0;  // behind the current envelope's closing tag; npos when it is not whole
  std::string why_;
};

// True when the body holds nothing but blanks (an empty POST).
bool isBlank(const std::string& body);
// What the start of a body says before the body is read: the name of the first envelope's message and
// the device key of an Inform's DeviceId, as the parse would read them (decoded by the declared charset,
// namespaces, comments, CDATA and references alike), from the first kPeekBytes only; each empty when not
// found there. A key whose OUI or serial is longer than a DeviceId field may hold is none (the parse
// refuses it).
struct BodyPeek {
  static constexpr size_t kPeekBytes = 8192;
  static constexpr size_t kIdentityChars = 64;  // characters, as the columns count them
  std::string method;
  std::string deviceKey;  // "OUI-SerialNumber" as the request path names devices
};
// `contentType`: the request's Content-Type header (may be null).
BodyPeek peekBody(std::string_view body, const char* contentType);
