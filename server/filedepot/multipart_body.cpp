#include "server/filedepot/multipart_body.h"

#include <algorithm>
#include <cctype>

namespace filedepot {
namespace {

// A part's header block (its header lines, up to the blank line) is short; a longer one is no form a
// CPE sends. Judged on the block itself, never on what a read happened to bring with it.
constexpr std::size_t kMaxHeaders = 8192;
// Transport padding after a delimiter (RFC 2046: blanks before its CRLF), judged likewise.
constexpr std::size_t kMaxPadding = 256;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The value of a parameter (`name` in lower case, with its "=") in a header value's parameters,
// unquoted; `found` tells whether it is there.
std::string parameter(const std::string& value, const std::string& name, bool* found) {
  *found = false;
  const std::string low = lower(value);
  for (std::size_t at = low.find(';'); at != std::string::npos; at = low.find(';', at + 1)) {
    std::size_t p = at + 1;
    while (p < low.size() && (low[p] == ' ' || low[p] == '\t')) ++p;
    if (low.compare(p, name.size(), name) != 0) continue;
    p += name.size();
    *found = true;
    if (p < value.size() && value[p] == '"') {
      const std::size_t end = value.find('"', p + 1);
      return value.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
    }
    const std::size_t end = value.find_first_of("; \t", p);
    return value.substr(p, end == std::string::npos ? std::string::npos : end - p);
  }
  return {};
}

// The value of the header `name` (in lower case) of a part's headers; `found` tells whether it is there.
std::string headerValue(const std::string& headers, const std::string& name, bool* found) {
  *found = false;
  for (std::size_t start = 0; start < headers.size();) {
    std::size_t end = headers.find("\r\n", start);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && lower(line.substr(0, colon)) == name) {
      *found = true;
      return line.substr(colon + 1);
    }
    start = end + 2;
  }
  return {};
}

// Whether a part's headers give it a file name.
bool namesAFile(const std::string& headers) {
  bool present = false, found = false, starred = false;
  const std::string disposition = headerValue(headers, "content-disposition", &present);
  parameter(disposition, "filename=", &found);
  parameter(disposition, "filename*=", &starred);
  return present && (found || starred);
}

// Whether a part's Content-Type says it holds a file's content: one is given, and it is not
// text/plain, which a form's text field is without saying it (RFC 7578, 4.4).
bool typedAsAFile(const std::string& headers) {
  bool present = false;
  std::string type = lower(headerValue(headers, "content-type", &present));
  type = type.substr(0, type.find(';'));
  const std::size_t first = type.find_first_not_of(" \t"), last = type.find_last_not_of(" \t");
  type = first == std::string::npos ? std::string() : type.substr(first, last - first + 1);
  return present && !type.empty() && type != "text/plain";
}

}  // namespace

std::string formBoundary(const std::string& contentType, bool* isForm) {
  const std::string low = lower(contentType);
  std::size_t p = low.find_first_not_of(" \t");
  *isForm = p != std::string::npos && low.compare(p, 19, "multipart/form-data") == 0 &&
            (p + 19 == low.size() || low[p + 19] == ';' || low[p + 19] == ' ' || low[p + 19] == '\t');
  if (!*isForm) return {};
  bool found = false;
  std::string boundary = parameter(contentType.substr(p + 19), "boundary=", &found);
  if (boundary.empty() || boundary.size() > 70) return {};
  return boundary;
}

MultipartFile::MultipartFile(std::string boundary, std::function<bool()> restart,
                             std::function<bool(const char*, std::size_t)> write)
    : delimiter_("\r\n--" + boundary), restart_(std::move(restart)), write_(std::move(write)) {
  // The first delimiter may open the body without the CRLF before it.
  pending_ = "\r\n";
}

bool MultipartFile::out(const char* data, std::size_t n) {
  if (!storing_ || n == 0) return true;
  if (write_(data, n)) return true;
  writeFailed_ = true;
  state_ = State::Broken;
  return false;
}

bool MultipartFile::feed(const char* data, std::size_t n) {
  if (state_ == State::Broken) return false;
  if (state_ == State::Done) return true;  // the epilogue is not looked at
  pending_.append(data, n);
  while (step()) {
  }
  return state_ != State::Broken;
}

bool MultipartFile::step() {
  switch (state_) {
    case State::Preamble: {
      const std::size_t at = pending_.find(delimiter_);
      if (at == std::string::npos) {
        // Only what may start a delimiter is kept.
        if (pending_.size() >= delimiter_.size()) pending_.erase(0, pending_.size() - (delimiter_.size() - 1));
        return false;
      }
      pending_.erase(0, at + delimiter_.size());
      state_ = State::AfterDelimiter;
      return true;
    }
    case State::AfterDelimiter: {
      if (pending_.size() < 2) return false;
      if (pending_.compare(0, 2, "--") == 0) {
        state_ = State::Done;
        pending_.clear();
        return false;
      }
      const std::size_t end = pending_.find("\r\n");
      // The padding ends before its CRLF: one not found yet starts at the last byte at the earliest.
      if (end == std::string::npos) {
        if (pending_.size() - 1 > kMaxPadding) state_ = State::Broken;
        return false;
      }
      if (end > kMaxPadding || pending_.find_first_not_of(" \t") < end) {
        state_ = State::Broken;
        return false;
      }
      pending_.erase(0, end + 2);
      state_ = State::Headers;
      return true;
    }
    case State::Headers: {
      std::size_t end = pending_.compare(0, 2, "\r\n") == 0 ? 0 : pending_.find("\r\n\r\n");
      // The block ends where its blank line begins: one not found yet begins at the last three bytes
      // at the earliest.
      if (end == std::string::npos) {
        if (pending_.size() > kMaxHeaders + 3) state_ = State::Broken;
        return false;
      }
      if (end > kMaxHeaders) {
        state_ = State::Broken;
        return false;
      }
      const std::string headers = pending_.substr(0, end);
      const bool named = end > 0 && namesAFile(headers);
      if (++parts_ == 1) firstTyped_ = typedAsAFile(headers);
      pending_.erase(0, end == 0 ? 2 : end + 4);
      // The first part goes to the file until one that names a file takes its place.
      storing_ = stored_ == Stored::None || (named && stored_ == Stored::Unnamed);
      if (storing_ && stored_ == Stored::Unnamed && !restart_()) {
        writeFailed_ = true;
        state_ = State::Broken;
        return false;
      }
      if (storing_) stored_ = named ? Stored::Named : Stored::Unnamed;
      state_ = State::Body;
      return true;
    }
    case State::Body: {
      const std::size_t at = pending_.find(delimiter_);
      if (at == std::string::npos) {
        if (pending_.size() >= delimiter_.size()) {
          const std::size_t safe = pending_.size() - (delimiter_.size() - 1);
          if (!out(pending_.data(), safe)) return false;
          pending_.erase(0, safe);
        }
        return false;
      }
      if (!out(pending_.data(), at)) return false;
      pending_.erase(0, at + delimiter_.size());
      storing_ = false;
      state_ = State::AfterDelimiter;
      return true;
    }
    case State::Done:
    case State::Broken:
      return false;
  }
  return false;
}

}  // namespace filedepot
