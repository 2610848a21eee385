// The CWMP endpoint: "cpegate <show window> <report to console> <language id>", run in the program's folder.
#include <csignal>
#include <cstdlib>
#include <memory>

#include "platform/win32/paths.h"
#include "server/common/processshell.h"
#include "server/common/serverentry.h"
#include "server/cpegate/cwmpFrm.h"

namespace {

// Poll clocks can be shortened (and the wall clock stepped) for tests of the installation (milliseconds per minute / per step).
EndpointOptions optionsFromEnvironment() {
  EndpointOptions options;
  if (const char* v = std::getenv("QARV_CPEGATE_MINUTE_MS")) options.statusPollMinuteMs = std::atoi(v);
  if (const char* v = std::getenv("QARV_CPEGATE_MONITOR_STEP_MS")) options.monitorPollStepMs = std::atoi(v);
  // A step of the wall clock, as tests of the installation make one.
  if (const char* v = std::getenv("QARV_CPEGATE_CLOCK_STEP_S")) options.clockStepSeconds = std::atoll(v);
  options.keptOutcomesPath = qarv::win32::runFolder() + "/cpegate-kept-outcomes";
  if (options.statusPollMinuteMs <= 0) options.statusPollMinuteMs = 60000;
  if (options.monitorPollStepMs <= 0) options.monitorPollStepMs = 10000;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  return runServiceWindowProgram(argc, argv, WM_CPEGATE_START_RESULT,
                                 [] { return std::make_unique<TCwmpForm>(optionsFromEnvironment()); });
}
