#pragma once
// Queued work whose session ends before the CPE's answer (a CPE that restarts on a value, or crashes
// on it) is sent again in the device's next session, but not for ever. Each send is counted in the
// database (t_rpc_sends, by the RPC's key) until its RPC has an outcome (an answer, a Fault, or a
// failure with its reason): a send left without one stays counted, whatever ended its session, across
// restarts of this program too. Work counted kMostCutSends times ends failed with the reason, unsent,
// and the work queued behind it goes on. Consecutive RPCs of one key (the lines of one template) count
// as one send.
#include <cstddef>
#include <string>

#include "platform/datavault/datavault.h"
#include "server/cpegate/session.h"

class CwmpEndpoint;

constexpr int kMostCutSends = 3;

// The reason the work ends with.
std::string cut_sends_reason(int sends);
// Work that stays queued until answered: operator RPCs, task RPCs, the start of an IP ping.
bool resent_until_answered(const RPCFuncCallData& rpc);
// Before the RPC goes out: this one counts (once for consecutive RPCs of one key), and the send of the
// key before it no longer does when the RPC sent last under that key has its outcome.
void note_send(CwmpEndpoint& ep, HostData& session, const RPCFuncCallData& rpc);
// At the session's end: the same for the key counted last.
void settle_sends(CwmpEndpoint& ep, HostData& session);
// At the list's building: the work queued from `first` on that was sent kMostCutSends times already
// ends failed, unsent, written where its kind keeps outcomes, and logged once.
void end_worn_out_work(CwmpEndpoint& ep, HostData& session, DbConnection* conn, size_t first);
