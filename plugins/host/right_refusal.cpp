#include "plugins/host/right_refusal.h"

#include <mutex>

namespace qarv::plugin {

namespace {
std::mutex gMutex;
std::function<void(const std::string&)> gNotice;
}  // namespace

void SetRightRefusalNotice(std::function<void(const std::string&)> notice) {
  std::lock_guard lock(gMutex);
  gNotice = std::move(notice);
}

void NoteRightRefused(const std::string& message) {
  std::function<void(const std::string&)> notice;
  {
    std::lock_guard lock(gMutex);
    notice = gNotice;
  }
  if (notice) notice(message);
}

}  // namespace qarv::plugin
