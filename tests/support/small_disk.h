#pragma once
// A small disk of the test's own: a tmpfs mounted at a folder under the test's folder (the root's right
// to mount), that the test fills to the last byte and frees again, to meet a full disk for real. The
// folder is unmounted when the object goes.
#include <string>

namespace qarv::test {

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` at `folder` (made when missing). ready() says whether that worked; why()
  // why not (a test skips then).
  SmallDisk(const std::string& folder, size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  const std::string& folder() const { return folder_; }
  // Takes every byte left (a filler file), or frees what the filler took.
  void fill();
  void free();

 private:
  std::string folder_;
  bool ready_ = false;
  std::string why_;
};

}  // namespace qarv::test
