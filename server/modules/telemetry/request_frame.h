#pragma once
// The telemetry handlers' frame: the modules' shared request frame (request, pooled connection,
// integer replies, operation-log record of the acting operator) and the module's log tag.

#include "server/modules/common/module_request.h"

namespace telemetry {

inline constexpr const char* kLogTag = "TELEMETRY";

using Request = qarv::modules::ModuleRequest;
using qarv::modules::PooledConnection;
using qarv::modules::replyFailure;
using qarv::modules::replyInts;
using qarv::modules::writeOperLog;

}  // namespace telemetry
