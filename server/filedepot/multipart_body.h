#pragma once
// The file of an upload sent as an HTML form (multipart/form-data, RFC 7578 on the framing of
// RFC 2046), taken from the body as it streams in, with bounded memory: the content of the first
// part that names a file (filename= in its Content-Disposition), or, in a form of one part that
// names none, of that part when its Content-Type is a file's (given, and not text/plain). A form of
// text fields only holds no file. The framing, the other parts and their headers are not stored.
// What is taken or refused does not depend on how the body is cut into reads: a part's header block
// is bounded by its own length (8 KB), never by what one read brought.
#include <cstddef>
#include <functional>
#include <string>

namespace filedepot {

// The boundary of a multipart/form-data Content-Type ("" when the type is another or the boundary
// is missing or not 1 to 70 characters as RFC 2046 allows); `isForm` tells whether it is a form.
std::string formBoundary(const std::string& contentType, bool* isForm);

class MultipartFile {
 public:
  // `restart` empties what was stored (a later part names the file); `write` stores content bytes
  // and returns false when it cannot.
  MultipartFile(std::string boundary, std::function<bool()> restart,
                std::function<bool(const char*, std::size_t)> write);
  // The next bytes of the body; false when the body is no form of that boundary or a write failed.
  bool feed(const char* data, std::size_t n);
  // The body ended with its close delimiter and held a file: a part that names one, or a single part
  // typed as one.
  bool complete() const {
    return state_ == State::Done &&
           (stored_ == Stored::Named || (stored_ == Stored::Unnamed && parts_ == 1 && firstTyped_));
  }
  bool writeFailed() const { return writeFailed_; }

 private:
  enum class State { Preamble, AfterDelimiter, Headers, Body, Done, Broken };
  enum class Stored { None, Unnamed, Named };
  bool step();  // false: needs more bytes (or broken)
  bool out(const char* data, std::size_t n);

  std::string delimiter_;  // CRLF "--" boundary
  std::function<bool()> restart_;
  std::function<bool(const char*, std::size_t)> write_;
  std::string pending_;
  State state_ = State::Preamble;
  Stored stored_ = Stored::None;
  bool storing_ = false;  // the current part's content goes to the file
  int parts_ = 0;          // parts whose headers were read
  bool firstTyped_ = false;  // the first part's Content-Type is a file's
  bool writeFailed_ = false;
};

}  // namespace filedepot
