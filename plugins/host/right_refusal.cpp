#include "plugins/host/right_refusal.h"

#include <mutex>

namespace qarv::plugin {

namespace {
std::mutex gMutex;
std::function<void(const RightRefusal&)> gNotice;
thread_local bool tQuiet = false;
}  // namespace

void SetRightRefusalNotice(std::function<void(const RightRefusal&)> notice) {
  std::lock_guard lock(gMutex);
  gNotice = std::move(notice);
}

namespace {
void tell(const RightRefusal& refusal) {
  if (tQuiet) return;
  std::function<void(const RightRefusal&)> notice;
  {
    std::lock_guard lock(gMutex);
    notice = gNotice;
  }
  if (notice) notice(refusal);
}
}  // namespace

void NoteRightRefused(const std::string& message, const std::string& rights) {
  tell(RightRefusal{message, rights});
}

void NoteDatabaseFailed(const std::string& message) { tell(RightRefusal{message, {}, true}); }

QuietRefusals::QuietRefusals() : before_(tQuiet) { tQuiet = true; }

QuietRefusals::~QuietRefusals() { tQuiet = before_; }

}  // namespace qarv::plugin
