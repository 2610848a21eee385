/*
 * Binds each change to this context and posts it to handOver_, which the destructor closes while
 * the context's members still exist.
 */
#include "client/common/standalone_context.h"

StandaloneContext::StandaloneContext() = default;
StandaloneContext::~StandaloneContext() { handOver_.close(); }

void StandaloneContext::HandOver(std::function<void(PluginContext&)> change) {
  handOver_.post([this, change = std::move(change)] { change(*this); });
}

bool StandaloneContext::HandOverAndWait(std::function<void(PluginContext&)> change) {
  return handOver_.postAndWait([this, change = std::move(change)] { change(*this); });
}
