#pragma once
// The envelopes of a CPE's body one after another, cut out by the codec: the one reader of the
// request gate and of the envelope loop, so that both find the same envelopes whatever their prefix
// or none. Whitespace and NUL bytes before, between and after envelopes are nothing (a CPE that sends
// a C string counts its NUL in Content-Length); any other text where an envelope should begin is one
// that cannot be read.
#include <cstddef>
#include <string>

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

 private:
  const std::string& body_;
  size_t pos_ = 0;
  size_t end_ = 0;  // behind the current envelope's closing tag; npos when it is not whole
  std::string why_;
};

// True when the body holds nothing but blanks (an empty POST).
bool isBlank(const std::string& body);
// The name of the body's first message; empty when there is none or it cannot be read.
std::string firstMessageOf(const std::string& body);
