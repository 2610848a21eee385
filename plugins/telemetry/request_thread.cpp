#include "plugins/telemetry/request_thread.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/toolbelt/log.h"

namespace qarv::telemetry {

namespace telemetry {

namespace {

std::atomic<int> gRunning{0};

// A request thread may still run after the client freed the library: it must stay mapped.
void pinThisLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&pinThisLibrary), &self) == 0 || !self.dli_fname) return;
    // No new load: only the reference the client holds now, marked never to be unloaded.
    if (!dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
      qarv_log(4, 0, "telemetry", "The plug-in could not be kept loaded for its requests");
  });
}

}  // namespace

void runRequestThread(std::function<void()> work) {
  pinThisLibrary();
  ++gRunning;
  std::thread([work = std::move(work)] {
    work();
    --gRunning;
  }).detach();
}

int runningRequestThreads() { return gRunning; }

}  // namespace telemetry

}  // namespace qarv::telemetry
