#pragma once
// An upload is written to a partial file beside its target (".upload-" and six characters, as
// mkstemp makes it) that replaces the target once the body arrived whole. A depot that ended
// midway leaves its partial files behind: they are removed when the depot starts serving.
#include <string>

namespace filedepot {

// The mkstemp pattern of a partial file in `folder`.
std::string partialUploadPattern(const std::string& folder);

// Removes every partial file under the file folder, symbolic links not followed; how many.
int removePartialUploads(const std::string& fileDir);

}  // namespace filedepot
