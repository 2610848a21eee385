#pragma once
// The running CWMP endpoint: settings, HTTP listener, database pool, the modules' services, and the
// background threads (status and monitor polls, users poll, bookkeeping), each given the few parts it
// works on. One per process (the http layer serves one server per process); the request handlers
// reach it through CwmpEndpoint::current().
#include <atomic>
#include <memory>
#include <string>

#include "platform/datavault/datavault.h"
#include "server/cpegate/cwmpsettings.h"
#include "server/cpegate/kept_outcomes.h"
#include "server/cpegate/ports.h"
#include "server/cpegate/remembered_users.h"
#include "server/cpegate/session_store.h"
#include "server/cpegate/worker_thread.h"
#include "server/modules/common/module_request.h"

struct EndpointOptions {
  std::string systemParamPath = kSystemParamIniPath;
  // Length of the status poll's minute in milliseconds (tests shorten it).
  int statusPollMinuteMs = 60000;
  // Length of the monitor poll's 10-second step in milliseconds.
  int monitorPollStepMs = 10000;
  // Seconds the wall clock is stepped by, as this program reads it (tests of a clock step).
  long long clockStepSeconds = 0;
  // The file of the outcomes kept while the database fails (kept_outcomes.h); empty: none.
  std::string keptOutcomesPath;
};

class CwmpEndpoint {
 public:
  enum class RunResult { Started, ListenFailed, PoolFailed };

  CwmpEndpoint(CwmpSettings settings, std::unique_ptr<DeviceInventory> inventory,
               std::unique_ptr<PendingWorkSource> work, EndpointOptions options = {});
  ~CwmpEndpoint();
  CwmpEndpoint(const CwmpEndpoint&) = delete;
  CwmpEndpoint& operator=(const CwmpEndpoint&) = delete;

  // Starts the listener, opens the pool and starts the polls. ListenFailed gives the http layer's
  // error text in failure.
  RunResult run(std::string& failure);
  // Stops the listener and both polls, then closes the pool.
  void stop();
  bool running() const { return running_; }

  static CwmpEndpoint* current();

  const CwmpSettings& settings() const { return settings_; }
  const EndpointOptions& options() const { return options_; }
  DbPool* pool() const { return pool_.load(); }
  DeviceInventory& inventory() { return *inventory_; }
  PendingWorkSource& work() { return *work_; }
  SessionStore& sessions() { return sessions_; }
  // The users the last read found (the Inform's, the gate's or the request path's own).
  RememberedUsers& rememberedUsers() { return rememberedUsers_; }
  KeptOutcomes& keptOutcomes() { return keptOutcomes_; }

 private:
  void closePool();

  CwmpSettings settings_;
  std::unique_ptr<DeviceInventory> inventory_;
  std::unique_ptr<PendingWorkSource> work_;
  EndpointOptions options_;
  std::atomic<DbPool*> pool_{nullptr};
  SessionStore sessions_;
  WorkerThread statusPoll_;
  WorkerThread monitorPoll_;
  WorkerThread bookkeeping_;  // kept outcomes written, transfer waits aged
  WorkerThread usersPoll_;
  WorkerThread inventoryKeysPoll_;  // the device keys the refusal policy reads (inventory_keys.h)
  bool running_ = false;
  RememberedUsers rememberedUsers_;
  KeptOutcomes keptOutcomes_;
};

// A pooled connection for one step, given back when the guard goes.
using qarv::modules::PooledConnection;

// The present time in whole seconds since 1970-01-01 UTC (as stepped by EndpointOptions).
long long current_time();
