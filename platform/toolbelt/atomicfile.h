#pragma once
// Crash-safe file replacement: the data goes to a temporary file in the target's folder, is
// flushed to disk and then takes the target's name in one step, so readers and a crash see
// either the old file or the new one, never a half-written one.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace toolbelt {

enum class AtomicMode {
  Replace,    // an existing file is replaced; its mode and owner are kept
  CreateNew,  // fails when the target exists already (the existing file wins)
};

// newFileMode applies when the target does not exist yet. Returns false, with errno set and the
// target untouched, on any failure; the temporary file is removed then. A symbolic link as
// target is followed: the file it points at is replaced, the link stays.
bool writeFileAtomically(const std::string& path, std::string_view data, mode_t newFileMode,
                         AtomicMode mode = AtomicMode::Replace);

// Writes all of `data` to `fd`, again after a signal; false (errno set) when the file takes no more.
bool writeAll(int fd, std::string_view data);

}  // namespace toolbelt
