#include "plugins/host/right_refusal.h"

#include <mutex>

namespace qarv::plugin {

namespace {
std::mutex gMutex;
std::function<void(const RightRefusal&)> gNotice;
}  // namespace

void SetRightRefusalNotice(std::function<void(const RightRefusal&)> notice) {
  std::lock_guard lock(gMutex);
  gNotice = std::move(notice);
}

void NoteRightRefused(const std::string& message, const std::string& rights) {
  std::function<void(const RightRefusal&)> notice;
  {
    std::lock_guard lock(gMutex);
    notice = gNotice;
  }
  if (notice) notice(RightRefusal{message, rights});
}

}  // namespace qarv::plugin
