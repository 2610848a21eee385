#include "plugins/host/right_refusal.h"

#include <mutex>
#include <utility>

namespace qarv::plugin {

namespace {
std::mutex gMutex;
std::function<void(const RightRefusal&)> gNotice;
thread_local bool tRefused = false;
}  // namespace

bool TakeRightRefusedOnThisThread() { return std::exchange(tRefused, false); }

void SetRightRefusalNotice(std::function<void(const RightRefusal&)> notice) {
  std::lock_guard lock(gMutex);
  gNotice = std::move(notice);
}

void NoteRightRefused(const std::string& message, const std::string& rights) {
  tRefused = true;
  std::function<void(const RightRefusal&)> notice;
  {
    std::lock_guard lock(gMutex);
    notice = gNotice;
  }
  if (notice) notice(RightRefusal{message, rights});
}

}  // namespace qarv::plugin
