#pragma once
// The hub's service without its window: the database pool, the listener that hands packets to the
// modules, and the three poll threads. Run and Stop run on the main thread.
#include <functional>
#include <string>

#include "platform/datavault/datavault.h"
#include "server/hub/hubsettings.h"

// Start report text ids (the console shows the text when the start failed).
constexpr int kHubPoolFailedText = 2;
constexpr int kHubListenerText = 3;

class HubCore {
 public:
  enum class RunResult { Started, PoolFailed, ListenFailed };

  // `systemParamPath`: the systemParam.ini whose [BASE] HeartTime the session purge reads.
  HubCore(HubSettings settings, std::string systemParamPath);
  ~HubCore();
  HubCore(const HubCore&) = delete;
  HubCore& operator=(const HubCore&) = delete;

  // Opens the pool, then the listener; `onListening` runs once both are open and before the poll
  // threads start (the start report). On failure nothing stays open and `failureText` says why:
  // empty for the pool (the window shows its own text), the transport's text for the listener.
  RunResult run(std::string& failureText, const std::function<void()>& onListening = {});
  // Closes the listener (no dispatch runs afterwards; connected clients are cut off), ends the
  // session purge, the deploy poll and the backup poll, then closes the pool.
  void stop();
  bool running() const { return pool_ != nullptr; }

  const HubSettings& settings() const { return settings_; }

 private:
  HubSettings settings_;
  std::string systemParamPath_;
  DbPool* pool_ = nullptr;
};
