#pragma once
// The CPE authentication users read now and then, besides the reads of requests: the head gate, which
// must not wait for the database, then knows them (to check a large body's credentials at its head,
// and to challenge a stranger before its body is invited), and knows when the database is away.
#include <vector>

#include "server/cpegate/ports.h"
#include "server/cpegate/remembered_users.h"
#include "server/cpegate/worker_thread.h"

class CwmpEndpoint;

// Milliseconds between the poll's reads (an outage is seen within about one), and while the database is
// away (its step).
inline constexpr int kUsersPollMs = 1000;
inline constexpr int kUsersPollAwayMs = 250;
// How long the users of a read are the head gate's to check against: a pass there is decided again
// against fresh rows by the request's own check.
inline constexpr long long kUsersKnownMs = 60000;

// The users as stored now, remembered for the next requests; null (the database noted away) when they
// cannot be read.
CpeUsers read_cpe_users(CwmpEndpoint& ep);
// True while the last read of the users failed: every CPE without a session is answered 503 with
// Retry-After, alike.
bool database_away(CwmpEndpoint& ep);
void users_poll_thread(CwmpEndpoint& ep, WorkerThread& self);
