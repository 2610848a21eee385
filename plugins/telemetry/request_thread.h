#pragma once
// The charts' hub requests on threads of the plug-in's own: each request gets a detached thread,
// so a hub that does not answer holds that thread alone, never Qt's shared pool (whose threads the
// client waits for when it exits).
//
// Easy to get wrong: a request may outlive its chart and the plug-in's load, so the first call pins
// the plug-in in memory; the work hands its result back through the chart's hand-over, which the
// chart closes when it goes.
//
//   telemetry::runRequestThread([back, host, port] { int r = someRequest(host, port);
//                                                    back->post([r] { ... }); });
#include <functional>

namespace qarv::telemetry {

namespace telemetry {

void runRequestThread(std::function<void()> work);
// Request threads started and not yet ended (tests).
int runningRequestThreads();

}  // namespace telemetry

}  // namespace qarv::telemetry
