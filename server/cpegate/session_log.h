#pragma once
// The one log line of a finished CWMP session, so that a CPE can be followed in the log alone.
#include <string>

#include "server/cpegate/session.h"

// "session of <device key> ended (<outcome>): events "...", RPCs ..." (the RPCs sent, each with
// its result).
std::string session_summary(const HostData& session, const char* outcome);
// Logs it at INFO.
void log_session_end(const HostData& session, const char* outcome);
