#include "server/cpegate/bookkeeping.h"

#include <algorithm>
#include <chrono>

#include "server/cpegate/endpoint.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStep = std::chrono::milliseconds(250);
constexpr auto kRetryEvery = std::chrono::seconds(1);

}  // namespace

void bookkeeping_thread(CwmpEndpoint& ep, WorkerThread& self) {
  // The waits grow by the time that passed on the steady clock, at most once a (poll) minute; what is
  // not yet a whole second is carried into the next step.
  const auto ageEvery = std::chrono::milliseconds(std::clamp(ep.options().statusPollMinuteMs, 1, 60000));
  Clock::time_point aged = Clock::now(), retried = aged;
  while (self.sleepFor(kStep)) {
    const Clock::time_point now = Clock::now();
    if (now - retried >= kRetryEvery) {
      retried = now;
      ep.keptOutcomes().retry(ep);
    }
    if (now - aged < ageEvery) continue;
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now - aged).count();
    PooledConnection db(ep.pool());
    // A step that could not be written is added to the next one.
    if (db && ep.work().ageTransferWaits(db.get(), seconds) == 1) aged += std::chrono::seconds(seconds);
  }
}
