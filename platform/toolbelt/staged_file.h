#pragma once
// A file written beside its target under a temporary name, as it streams in (uploads, downloads,
// pushed files). The target is replaced only by commit(), in one rename, so an aborted or short
// transfer leaves the old file as it was.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace toolbelt {

class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Discards what was not committed.
  ~StagedFile();

  // Creates the temporary file in the folder of `target`, with the permissions of `mode` (less the
  // process's file-creation mask). false when it cannot be created.
  bool open(const std::string& target, mode_t mode = 0666);
  // Creates the temporary file beside `name` in the open folder `folderFd` (kept open by a duplicate),
  // never through a symbolic link: the file is created there or not at all, and commit() then takes
  // a name in that same folder.
  bool openAt(int folderFd, const std::string& name);
  bool isOpen() const { return fd_ >= 0; }
  // false when fewer bytes were written than given.
  bool write(const void* data, size_t length);
  uint64_t size() const { return size_; }
  // Flushes the data to disk and gives it the name `target` (a file in the same folder; after
  // openAt, a name in that folder), replacing what was there. false on failure; the temporary file
  // is then removed.
  bool commit(const std::string& target);
  // Removes the temporary file.
  void discard();

 private:
  void removeTemp();
  void closeFolder();

  int fd_ = -1;
  int folderFd_ = -1;     // set by openAt: tempPath_ is then a name in this folder
  std::string tempPath_;
  uint64_t size_ = 0;
};

}  // namespace toolbelt
