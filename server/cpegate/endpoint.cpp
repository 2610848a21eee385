#include "server/cpegate/endpoint.h"

#include "platform/toolbelt/herror.h"
#include "server/cpegate/listener.h"
#include "server/cpegate/polls.h"
#include "server/cpegate/refusals.h"

namespace {
std::atomic<CwmpEndpoint*> gCurrent{nullptr};
}

long long current_time() { return qarv::modules::now(); }

CwmpEndpoint* CwmpEndpoint::current() { return gCurrent.load(); }

CwmpEndpoint::CwmpEndpoint(CwmpSettings settings, std::unique_ptr<DeviceInventory> inventory,
                           std::unique_ptr<PendingWorkSource> work, EndpointOptions options)
    : settings_(std::move(settings)),
      inventory_(std::move(inventory)),
      work_(std::move(work)),
      options_(std::move(options)) {
  // A CPE coming back for its session may take as long as a connection may stay idle.
  sessions_.setLifetime(std::chrono::seconds(settings_.defaultTimeout > 0 ? settings_.defaultTimeout : 30));
  gCurrent.store(this);
}

CwmpEndpoint::~CwmpEndpoint() {
  stop();
  CwmpEndpoint* self = this;
  gCurrent.compare_exchange_strong(self, nullptr);
}

CwmpEndpoint::RunResult CwmpEndpoint::run(std::string& failure) {
  if (running_) return RunResult::Started;
  // The pool is open before the first CPE can be served, so no session meets a missing pool.
  const CwmpSettings& s = settings_;
  DbPool* pool = db_open(2, 1, s.poolSize, s.dataBaseName.c_str(), s.dataBaseHost.c_str(), s.dataBasePort,
                         s.dataBaseUser.c_str(), s.dataBasePassword.c_str());
  if (!pool) return RunResult::PoolFailed;
  pool_.store(pool);
  // The addresses CPEs proved from before the restart keep their places.
  cpegate::load_remembered_proofs(pool);
  if (herror_t err = start_http_listener(settings_)) {
    failure = herror_message(err);
    herror_release(err);
    stop_http_listener();
    db_close(pool_.exchange(nullptr));
    return RunResult::ListenFailed;
  }
  running_ = true;
  const PollContext polls{[this] { return this->pool(); }, [this]() -> DeviceInventory& { return inventory(); },
                          options_.statusPollMinuteMs, options_.monitorPollStepMs,
                          [this] { sessions().forgetExpired(); }};
  statusPoll_.start([polls](WorkerThread& self) { status_poll_thread(polls, self); });
  monitorPoll_.start([polls](WorkerThread& self) { monitor_poll_thread(polls, self); });
  return RunResult::Started;
}

void CwmpEndpoint::stop() {
  if (!running_) return;
  // Nothing may use the pool once it is closed: first the listener (its handlers), then the polls.
  stop_http_listener();
  sessions_.clear();
  statusPoll_.stop();
  monitorPoll_.stop();
  if (DbPool* pool = pool_.exchange(nullptr)) db_close(pool);
  running_ = false;
}
