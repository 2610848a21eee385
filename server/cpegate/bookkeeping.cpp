#include "server/cpegate/bookkeeping.h"

#include <algorithm>
#include <chrono>

#include "server/modules/common/module_request.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStep = std::chrono::milliseconds(250);
constexpr auto kRetryEvery = std::chrono::seconds(1);

}  // namespace

void bookkeeping_thread(const BookkeepingParts& parts, WorkerThread& self) {
  // The waits grow by the time that passed on the steady clock, at most once a (poll) minute; what is
  // not yet a whole second is carried into the next step.
  const auto ageEvery = std::chrono::milliseconds(std::clamp(parts.minuteMs, 1, 60000));
  Clock::time_point aged = Clock::now(), retried = aged;
  while (self.sleepFor(kStep)) {
    const Clock::time_point now = Clock::now();
    if (now - retried >= kRetryEvery) {
      retried = now;
      parts.kept.retry(parts.livePool());
    }
    if (now - aged < ageEvery) continue;
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now - aged).count();
    qarv::modules::PooledConnection db(parts.livePool());
    // A step that could not be written is added to the next one.
    if (db && parts.work.ageTransferWaits(db.get(), seconds) == 1) aged += std::chrono::seconds(seconds);
  }
}
