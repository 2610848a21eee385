#pragma once
// Where a request path lies on disk. Every file the depot reads or writes lies under the file
// folder: the request path (already percent-decoded by the HTTP layer, and never decoded again)
// may not hold a ".." segment, a "\" or a ":", and the real path, symbolic links resolved, must
// stay inside the real file folder.
#include <string>

namespace filedepot {

// Longest local path (file folder + request path).
constexpr std::size_t kMaxLocalPath = 255;

enum class PathResult { Ok, Refused, Missing };

// The local path: file folder followed directly by the request path. False when the request path
// does not begin with "/", holds ".." as a segment, "\" or ":", or the result is too long.
bool localPathFor(const std::string& fileDir, const std::string& requestPath, std::string* local);

// An existing file or folder: its real path when that lies inside the real file folder.
PathResult resolveExisting(const std::string& fileDir, const std::string& local, std::string* real);

// A file to be written: the real folder it goes into (inside the real file folder, existing) and
// its name. Refused for a path that names a folder ("/upload/", "/upload/.") or an existing folder.
PathResult resolveForWrite(const std::string& fileDir, const std::string& local, std::string* realFolder,
                           std::string* name);

}  // namespace filedepot
