#pragma once
// The part of a file a download asks for by its Range header (RFC 7233): a single byte range is
// served 206 with Content-Range, a range set the file cannot give is 416 ("bytes */size"), and
// everything else gets the whole file (200): no Range, another unit, a malformed header, or several
// ranges (a server may ignore a Range, and a single part is all a resuming CPE asks for).
//   ByteRange r = byteRangeOf(hrequest_get_header(req, "Range"), st.st_size);
//   if (r.kind == ByteRange::Part) send 206, contentRange(r, size), the file from r.first for r.length
#include <cstdint>
#include <string>
#include <string_view>

namespace filedepot {

struct ByteRange {
  enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
  std::uint64_t first = 0;   // Part: the first byte served
  std::uint64_t length = 0;  // Part: bytes served, at least 1
};

// header: the Range value as sent (null: none); size: the file's length now.
ByteRange byteRangeOf(const char* header, std::uint64_t size);
// The Content-Range value: "bytes first-last/size" for a part, "bytes */size" for a refusal.
std::string contentRange(const ByteRange& range, std::uint64_t size);

}  // namespace filedepot
