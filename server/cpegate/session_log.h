#pragma once
// The one log line of a finished CWMP session, so that a CPE can be followed in the log alone.
#include <string>

#include "server/cpegate/session.h"

// "session of <device key> ended (<outcome>): events "...", RPCs ..." (the RPCs sent, each with
// its result).
std::string session_summary(const HostData& session, const char* outcome);
// Logs it at INFO.
void log_session_end(const HostData& session, const char* outcome);

// Lines about a CPE's own requests (its transfer reports) come as fast as a CPE sends them: one a
// minute per `key` (a device and the kind of line), as refusals are. Whether this one is written;
// `count` then holds the lines it stands for.
bool cpe_request_to_log(const std::string& key, long& count);
// " (N more like it since the last such line)" for a line that stands for `count` > 1; else empty.
std::string more_like_it(long count);
