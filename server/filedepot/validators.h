#pragma once
// A served file's validators (RFC 9110 8.8) and the preconditions of a request for it (13.2), so that
// a CPE resuming a firmware download can tell the file changed: a strong ETag of the file's size,
// modification time and inode (an upload replaces the file, so a new one has a new inode), its
// Last-Modified, and the conditions evaluated in the RFC's order: If-Match, else If-Unmodified-Since
// (412); If-None-Match, else If-Modified-Since (304 for GET and HEAD, else 412); then If-Range, which
// decides whether a Range is served.
//   FileValidators v = validatorsOf(st);
//   if (preconditionOf(method, conditions, v) == Precondition::Failed) answer 412
//   range = ifRangeHolds(ifRange, v, now) ? byteRangeOf(range header, size) : whole file
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace filedepot {

struct FileValidators {
  std::string etag;          // strong, quoted: "\"<size>-<mtime ns>-<inode>\"" in hexadecimal
  std::string lastModified;  // IMF-fixdate
  std::int64_t modified = 0; // seconds since 1970
};

FileValidators validatorsOf(const struct stat& st);

// The conditional header values as sent (null: absent).
struct Conditions {
  const char* ifMatch = nullptr;
  const char* ifNoneMatch = nullptr;
  const char* ifModifiedSince = nullptr;
  const char* ifUnmodifiedSince = nullptr;
};

enum class Precondition { Serve, NotModified, Failed };

// readOnly: a GET or HEAD, for which a matching If-None-Match or an unchanged If-Modified-Since
// is 304 (NotModified); for any other method it is 412 (Failed).
Precondition preconditionOf(bool readOnly, const Conditions& c, const FileValidators& v);
// Whether a Range is served under this If-Range (null: none, it is): an entity-tag that matches
// strongly, or the exact Last-Modified of a file changed before the last second (only such a date
// is a strong validator).
bool ifRangeHolds(const char* ifRange, const FileValidators& v, std::int64_t now);

// An HTTP-date (IMF-fixdate; the obsolete RFC 850 and asctime forms are read too); false when the
// text is none.
bool parseHttpDate(std::string_view text, std::int64_t& seconds);
std::string httpDate(std::int64_t seconds);

}  // namespace filedepot
