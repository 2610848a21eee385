#pragma once
// Names put into URL paths, percent-encoded by RFC 3986: the unreserved characters (letters,
// digits, "-", ".", "_", "~") stay as they are, every other byte becomes %XX (upper-case hex), so a
// UTF-8 name is encoded byte by byte and '#', '?', '%', spaces and '/' inside a name are data, not
// delimiters. Encode names only: a whole URL passed through here loses its "://".
//   url = base + "/download/" + toolbelt::encodePathSegment("Office WiFi #2.cfg");  // Office%20WiFi%20%232.cfg
//   url = base + "/download/" + toolbelt::encodePath("taskcopies/task7-fw v2.bin");  // taskcopies/task7-fw%20v2.bin
#include <string>
#include <string_view>

namespace toolbelt {

// One path segment: every byte but the unreserved ones encoded, '/' included.
std::string encodePathSegment(std::string_view name);
// A relative path of names joined by '/': each name encoded as a segment, the '/' kept.
std::string encodePath(std::string_view path);

}  // namespace toolbelt
