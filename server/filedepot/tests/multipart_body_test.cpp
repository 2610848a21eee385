// The form reader alone: which part of a form is the file, which forms hold none, and the same
// verdict and bytes however the body is cut into reads (whole, byte by byte, or in reads of any size).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/filedepot/multipart_body.h"

namespace {

using filedepot::MultipartFile;

struct Outcome {
  bool taken = false;  // every read accepted and the form complete
  std::string file;
  bool operator==(const Outcome&) const = default;
};

// The body fed in reads of `step` bytes (0: whole).
Outcome feed(const std::string& body, std::size_t step) {
  Outcome out;
  MultipartFile form(
      "b0undary",
      [&] {
        out.file.clear();
        return true;
      },
      [&](const char* data, std::size_t n) {
        out.file.append(data, n);
        return true;
      });
  bool fed = true;
  const std::size_t n = step == 0 ? body.size() : step;
  for (std::size_t at = 0; fed && at < body.size(); at += n) fed = form.feed(body.data() + at, std::min(n, body.size() - at));
  out.taken = fed && form.complete();
  if (!out.taken) out.file.clear();
  return out;
}

std::string part(const std::string& headers, const std::string& content) {
  return "--b0undary\r\n" + headers + "\r\n\r\n" + content + "\r\n";
}
const std::string kEnd = "--b0undary--\r\n";
const std::string kFileHeaders = "Content-Disposition: form-data; name=\"file\"; filename=\"backup.cfg\"";

}  // namespace

TEST(FormFile, TheFileIsTakenAndTextFieldsAloneAreNoneHoweverTheBodyArrives) {
  // A header line that makes the part's header block exactly `size` bytes long.
  auto headersOf = [](std::size_t size) {
    const std::string head = "Content-Disposition: form-data; name=\"file\"; filename=\"big.cfg\"\r\nX-Pad: ";
    return head + std::string(size - head.size(), 'p');
  };
  const std::string content = "NTPServer1=ntp.example.net\r\n--b0undar\r\n-b0undary";
  struct Case {
    const char* name;
    std::string body;
    Outcome expected;
  } cases[] = {
      {"a file part", part(kFileHeaders, content) + kEnd, {true, content}},
      {"a text field, then the file", part("Content-Disposition: form-data; name=\"note\"", "nightly") +
                                          part(kFileHeaders, content) + kEnd,
       {true, content}},
      {"a single text field", part("Content-Disposition: form-data; name=\"note\"", "just a note") + kEnd, {}},
      {"two text fields", part("Content-Disposition: form-data; name=\"a\"", "x") +
                              part("Content-Disposition: form-data; name=\"b\"", "y") + kEnd,
       {}},
      {"a single part typed text/plain", part("Content-Disposition: form-data; name=\"cfg\"\r\nContent-Type: Text/Plain",
                                              "plain") + kEnd,
       {}},
      {"a single unnamed part typed as a file",
       part("Content-Disposition: form-data; name=\"cfg\"\r\nContent-Type: application/octet-stream", content) + kEnd,
       {true, content}},
      {"a text field beside an unnamed typed part",
       part("Content-Disposition: form-data; name=\"note\"", "x") +
           part("Content-Disposition: form-data; name=\"cfg\"\r\nContent-Type: application/octet-stream", content) +
           kEnd,
       {}},
      {"a header block at the bound", part(headersOf(8192), content) + kEnd, {true, content}},
      {"a header block past the bound", part(headersOf(8193), content) + kEnd, {}},
      {"padding at the bound", "--b0undary" + std::string(256, ' ') + "\r\n" + kFileHeaders + "\r\n\r\n" + content +
                                   "\r\n" + kEnd,
       {true, content}},
      {"padding past the bound", "--b0undary" + std::string(257, ' ') + "\r\n" + kFileHeaders + "\r\n\r\n" + content +
                                     "\r\n" + kEnd,
       {}},
      {"no close delimiter", part(kFileHeaders, content), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t step : {0, 1, 2, 3, 7, 64, 4096, 8195, 8196}) {
      SCOPED_TRACE(step);
      EXPECT_EQ(feed(c.body, step), c.expected);
    }
  }
}
