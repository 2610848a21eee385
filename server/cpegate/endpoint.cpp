#include "server/cpegate/endpoint.h"

#include "platform/soapcodec/soapcodec.h"
#include "platform/toolbelt/herror.h"
#include "server/cpegate/bookkeeping.h"
#include "server/cpegate/inventory_keys.h"
#include "server/cpegate/kept_writes.h"
#include "server/cpegate/listener.h"
#include "server/cpegate/polls.h"
#include "server/cpegate/refusals.h"
#include "server/cpegate/users_poll.h"

namespace {
std::atomic<CwmpEndpoint*> gCurrent{nullptr};
std::atomic<long long> gClockStep{0};
}  // namespace

long long current_time() { return qarv::modules::now() + gClockStep.load(); }

CwmpEndpoint* CwmpEndpoint::current() { return gCurrent.load(); }

CwmpEndpoint::CwmpEndpoint(CwmpSettings settings, std::unique_ptr<DeviceInventory> inventory,
                           std::unique_ptr<PendingWorkSource> work, EndpointOptions options)
    : settings_(std::move(settings)),
      inventory_(std::move(inventory)),
      work_(std::move(work)),
      options_(std::move(options)),
      keptOutcomes_([this](DbConnection* conn, KeptOutcome& k) { return write_kept_outcome(*inventory_, *work_, conn, k); },
                    KeptJournal::kRoom, note_unwritten_outcome) {
  gClockStep.store(options_.clockStepSeconds);
  // A CPE coming back for its session may take as long as a connection may stay idle.
  sessions_.setLifetime(std::chrono::seconds(settings_.defaultTimeout > 0 ? settings_.defaultTimeout : 30));
  // The one bound of an answer is MaxAnswerSize, as the CPE sent it: decoded into UTF-8 (which the
  // codec reads) a body of ISO-8859-1 may take twice its bytes.
  cwmp_set_max_envelope_bytes(2 * settings_.maxAnswerSize);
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
  // Outcomes kept while the database failed before the restart are written, not lost.
  keptOutcomes_.keepIn(options_.keptOutcomesPath);
  // The users are known before the first head meets the gate: read once here, not left to the poll's
  // first turn (a head meeting no read yet would be challenged where no users exist).
  read_cpe_users(pool, rememberedUsers_);
  usersPoll_.start([this](WorkerThread& self) { users_poll_thread([this] { return this->pool(); }, rememberedUsers_, self); });
  inventoryKeysPoll_.start([this](WorkerThread& self) {
    cpegate::inventory_keys_thread([this] { return this->pool(); }, cpegate::inventoryKeys(), options_.systemParamPath,
                                   self);
  });
  if (herror_t err = start_http_listener(settings_)) {
    failure = herror_message(err);
    herror_release(err);
    stop_http_listener();
    usersPoll_.stop();
    inventoryKeysPoll_.stop();
    closePool();
    return RunResult::ListenFailed;
  }
  running_ = true;
  const PollContext polls{[this] { return this->pool(); }, [this]() -> DeviceInventory& { return inventory(); },
                          options_.statusPollMinuteMs, options_.monitorPollStepMs,
                          [this] { sessions().forgetExpired(); }};
  statusPoll_.start([polls](WorkerThread& self) { status_poll_thread(polls, self); });
  monitorPoll_.start([polls](WorkerThread& self) { monitor_poll_thread(polls, self); });
  const BookkeepingParts bookkeeping{[this] { return this->pool(); }, *work_, keptOutcomes_, options_.statusPollMinuteMs};
  bookkeeping_.start([bookkeeping](WorkerThread& self) { bookkeeping_thread(bookkeeping, self); });
  return RunResult::Started;
}

void CwmpEndpoint::stop() {
  if (!running_) return;
  // Nothing may use the pool once it is closed: first the listener (its handlers), then the polls.
  stop_http_listener();
  sessions_.clear();
  statusPoll_.stop();
  monitorPoll_.stop();
  bookkeeping_.stop();
  usersPoll_.stop();
  inventoryKeysPoll_.stop();
  closePool();
  running_ = false;
}

void CwmpEndpoint::closePool() { db_close(pool_.exchange(nullptr)); }
