#pragma once
// The provisioning handlers' frame: the modules' shared request frame (request with its acting
// operator, pooled connection, integer replies) and the module's log context.

#include "server/modules/common/module_request.h"

namespace provision {

using Request = qarv::modules::ModuleRequest;
using Handler = void (*)(const Request&);
using qarv::modules::IntField;
using qarv::modules::now;
using qarv::modules::PooledConnection;
using qarv::modules::replyInts;

// Log entries of a handler: module tag "PROVISION" and the handler's command name.
inline qarv::packet::LogContext logFor(const char* command) { return {"PROVISION", command}; }

}  // namespace provision
