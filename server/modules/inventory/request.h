#pragma once
// The inventory handlers' frame: the modules' shared request frame, the module's log tag and the
// text sizes of its request fields.

#include "platform/wirelink/frame_log.h"
#include "server/modules/common/module_request.h"

namespace inventory {

using Request = qarv::modules::ModuleRequest;
using Handler = void (*)(const Request&);
using qarv::modules::PooledConnection;
using qarv::modules::replyInts;

// Log entries of a handler: module tag "INVENTORY" and the handler's command name.
inline qarv::packet::LogContext logFor(const char* command) { return {"INVENTORY", command}; }

// Single replies are received into 100-byte buffers by the clients.
constexpr int kReplySize = 100;

// Text buffer sizes of the request fields, terminating zero included.
constexpr int kLoginSize = 101;
constexpr int kDeviceTextSize = 257;

}  // namespace inventory
